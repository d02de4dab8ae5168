/*
 * Flash writes (plain, encrypted and compressed) and RAM downloads: the begin,
 * the numbered blocks and the end.
 *
 * Flash is erased a 64 KB block at a time where the region allows and a
 * sector otherwise, never at the begin, which answers at once however large
 * the region is. Whenever the line brings nothing to handle the next step
 * runs ahead of the data (stub_erase_ahead: while the first block is on
 * the line, and wherever the flash would wait for the line), and data that
 * arrives before its sectors are erased has them erased just before it is
 * programmed. Only the announced size is programmed:
 * the padding of the last plain block is dropped, so a write that ends at the
 * end of the flash stays inside it.
 *
 * Everything a write programs lies in sectors this same write has just
 * erased, so its pages that are entirely 0xFF are left out: erased NOR flash
 * already holds them (a file system image is mostly such pages). They count
 * as written, and the MD5 the host asks for afterwards covers them as it
 * covers every byte. Encrypted data is always programmed: the flash holds
 * its cipher text, not the 0xFF the host sent.
 */
#include "stub_internal.h"

enum { PROGRAM_PIECE = 0x1000, FLASH_PAGE_SIZE = 0x100 };

static uint8_t checksum(const uint8_t *data, uint32_t len)
{
    uint8_t sum = ESP_CHECKSUM_MAGIC;
    for (uint32_t i = 0; i < len; i++)
        sum ^= data[i];
    return sum;
}

/* Programs `len` bytes at `addr` into freshly erased flash, page by page,
 * leaving out the pages (the part of a 256-byte flash page the range
 * covers) that are all 0xFF. */
static int program_erased(const struct stub_hw *hw, uint32_t addr, const uint8_t *data, uint32_t len)
{
    while (len) {
        uint32_t page = FLASH_PAGE_SIZE - addr % FLASH_PAGE_SIZE;
        uint8_t all = 0xFF;
        if (page > len)
            page = len;
        for (uint32_t i = 0; i < page; i++)
            all &= data[i];
        if (all != 0xFF && hw->flash_write(hw->ctx, addr, data, page, 0))
            return -1;
        addr += page;
        data += page;
        len -= page;
    }
    return 0;
}

/* Erases ahead of and programs `len` bytes at the write position, keeping the
 * line drained between steps. */
static uint8_t program(struct stub_core *core, const uint8_t *data, uint32_t len, int encrypted)
{
    const struct stub_hw *hw = core->hw;
    struct stub_write *w = &core->write;
    while (len) {
        uint32_t piece = len < PROGRAM_PIECE ? len : PROGRAM_PIECE;
        uint32_t addr = w->offset + w->done;
        while (w->erase_next < addr + piece) {
            uint8_t error = stub_erase_step(core, &w->erase_next, w->erase_end);
            if (error)
                return error;
        }
        if (encrypted ? hw->flash_write(hw->ctx, addr, data, piece, 1) : program_erased(hw, addr, data, piece))
            return STUB_ERROR_FLASH;
        w->done += piece;
        data += piece;
        len -= piece;
        stub_core_rx_service(core);
    }
    return STUB_OK;
}

static int inflate_sink(void *ctx, const uint8_t *data, uint32_t len)
{
    struct stub_core *core = ctx;
    struct stub_write *w = &core->write;
    w->sink_error = len > w->size - w->done ? STUB_ERROR_TOO_MUCH_DATA : program(core, data, len, 0);
    return w->sink_error != STUB_OK;
}

/* Puts one checked block where it belongs; returns the error, if any. */
static uint8_t apply(struct stub_core *core, uint8_t op, const uint8_t *data, uint32_t len)
{
    struct stub_write *w = &core->write;
    if (op == ESP_MEM_DATA) {
        if (len > w->size - w->done)
            return STUB_ERROR_TOO_MUCH_DATA;
        if (core->hw->mem_write(core->hw->ctx, w->offset + w->done, data, len))
            return STUB_ERROR_MEMORY;
        w->done += len;
        return STUB_OK;
    }
    if (op == ESP_FLASH_DEFL_DATA) {
        int result = stub_inflate_feed(&core->inflate, data, len, inflate_sink, core);
        if (result == STUB_INFLATE_MORE)
            return STUB_OK;
        if (result == STUB_INFLATE_DONE) {
            w->stream_done = 1;
            return w->done == w->size ? STUB_OK : STUB_ERROR_NOT_ENOUGH_DATA;
        }
        if (result == STUB_INFLATE_STOPPED)
            return w->sink_error;
        return result == STUB_INFLATE_TRAILING ? STUB_ERROR_TOO_MUCH_DATA : STUB_ERROR_INFLATE;
    }
    if (len > w->size - w->done)
        len = w->size - w->done;
    return program(core, data, len, op == ESP_FLASH_ENCRYPT_DATA);
}

void stub_handle_begin(struct stub_core *core, const struct stub_request *req)
{
    struct stub_write *w = &core->write;
    uint8_t error = STUB_OK;
    w->kind = 0; /* a new begin ends whatever was in progress */
    /* Newer chips' ROM loaders take a fifth word (encryption); it has no
     * meaning here. */
    if (req->len != 16 && req->len != 20) {
        error = STUB_ERROR_BAD_LENGTH;
    } else {
        uint32_t size = stub_le32(req->data), blocks = stub_le32(req->data + 4);
        uint32_t block_size = stub_le32(req->data + 8), offset = stub_le32(req->data + 12);
        if (block_size > STUB_MAX_BLOCK || (blocks && block_size == 0)) {
            error = STUB_ERROR_BAD_ARGUMENT;
        } else if (req->op != ESP_MEM_BEGIN && !stub_in_flash(core, offset, size)) {
            error = STUB_ERROR_OUT_OF_RANGE;
        } else {
            w->kind = req->op;
            w->error = STUB_OK;
            w->stream_done = 0;
            w->offset = offset;
            w->size = size;
            w->blocks = blocks;
            w->block_size = block_size;
            w->next_seq = 0;
            w->done = 0;
            w->erase_next = offset & ~(uint32_t)(FLASH_SECTOR_SIZE - 1);
            w->erase_end = (offset + size + FLASH_SECTOR_SIZE - 1) & ~(uint32_t)(FLASH_SECTOR_SIZE - 1);
            if (req->op == ESP_FLASH_DEFL_BEGIN)
                stub_inflate_init(&core->inflate);
        }
    }
    stub_respond(core, req->op, 0, 0, 0, error);
}

void stub_erase_ahead(struct stub_core *core)
{
    struct stub_write *w = &core->write;
    /* A 64 KB erase takes about as long as a 16 KB block needs on the line at
     * 921600 baud: the first one hides behind the first block, later ones
     * behind the stretches where the line is the slower. */
    if (w->kind && w->kind != ESP_MEM_BEGIN && !w->error && w->erase_next < w->erase_end)
        w->error = stub_erase_step(core, &w->erase_next, w->erase_end);
}

/* Everything a block is checked for before it is taken: its length,
 * checksum, write and sequence number. */
static uint8_t check_block(const struct stub_core *core, const struct stub_request *req)
{
    const struct stub_write *w = &core->write;
    uint8_t begun = req->op == ESP_MEM_DATA        ? ESP_MEM_BEGIN
                    : req->op == ESP_FLASH_DEFL_DATA ? ESP_FLASH_DEFL_BEGIN
                                                     : ESP_FLASH_BEGIN;
    if (req->len < STUB_DATA_HEADER_LENGTH)
        return STUB_ERROR_BAD_LENGTH;
    uint32_t len = stub_le32(req->data), seq = stub_le32(req->data + 4);
    if (len != req->len - STUB_DATA_HEADER_LENGTH)
        return STUB_ERROR_BAD_LENGTH;
    if (checksum(req->data + STUB_DATA_HEADER_LENGTH, len) != req->checksum)
        return STUB_ERROR_BAD_CHECKSUM;
    if (w->kind != begun)
        return STUB_ERROR_NOT_BEGUN;
    if (w->error)
        return w->error;
    if (seq != w->next_seq)
        return STUB_ERROR_BAD_SEQUENCE;
    if (seq >= w->blocks)
        return STUB_ERROR_TOO_MUCH_DATA;
    if (len > w->block_size)
        return STUB_ERROR_BAD_LENGTH;
    return STUB_OK;
}

void stub_program_accepted(struct stub_core *core, const struct stub_request *req)
{
    struct stub_write *w = &core->write;
    /* A failure found since the block was answered stops the rest. */
    if (!w->error)
        w->error = apply(core, req->op, req->data + STUB_DATA_HEADER_LENGTH, stub_le32(req->data));
}

void stub_handle_block(struct stub_core *core, const struct stub_request *req)
{
    struct stub_write *w = &core->write;
    uint8_t error = check_block(core, req);
    if (error) {
        stub_respond(core, req->op, 0, 0, 0, error);
        return;
    }
    w->next_seq++;
    if (core->overlap && req->op != ESP_MEM_DATA) {
        /* The frame stays ours while it is programmed; the other buffers take
         * the next blocks meanwhile. */
        stub_respond(core, req->op, 0, 0, 0, STUB_OK);
        stub_program_accepted(core, req);
        return;
    }
    w->error = apply(core, req->op, req->data + STUB_DATA_HEADER_LENGTH, stub_le32(req->data));
    stub_respond(core, req->op, 0, 0, 0, w->error);
}

#if STUB_FRAMES > 2
void stub_accept_blocks(struct stub_core *core)
{
    struct stub_request req;
    uint8_t at = core->rx_handle, i;
    /* Frames are filled and handled in ring order, so the taken ones lie
     * together from the one in hand to the one filling: a frame is free
     * exactly when the one at the fill position (or, while that one fills,
     * the one after it) is. */
    const struct stub_frame *spare = &core->frame[core->rx_fill];
    if (spare->state == FRAME_FILLING)
        spare = &core->frame[stub_next_frame_index(core->rx_fill)];
    if (!core->overlap || spare->state != FRAME_FREE)
        return;
    /* In order, past the frame in hand and those answered already. Never
     * called while an answer is being sent: the line is drained only between
     * sends. */
    for (i = 0; i < STUB_FRAMES; i++, at = stub_next_frame_index(at)) {
        struct stub_frame *f = &core->frame[at];
        if (f->state < FRAME_READY)
            return;
        if (f->state != FRAME_READY)
            continue;
        /* Only blocks of the flash write in progress; anything else, and a
         * block with a fault, waits for the handler, which answers it. */
        if (!stub_parse_request(f, &req) ||
            (req.op != ESP_FLASH_DATA && req.op != ESP_FLASH_DEFL_DATA && req.op != ESP_FLASH_ENCRYPT_DATA) ||
            check_block(core, &req))
            return;
        core->write.next_seq++;
        f->state = FRAME_ACCEPTED;
        stub_respond(core, req.op, 0, 0, 0, STUB_OK);
    }
}
#endif

void stub_handle_end(struct stub_core *core, const struct stub_request *req)
{
    struct stub_write *w = &core->write;
    const struct stub_hw *hw = core->hw;
    int mem = req->op == ESP_MEM_END;
    int ours = mem ? w->kind == ESP_MEM_BEGIN : (w->kind == ESP_FLASH_BEGIN || w->kind == ESP_FLASH_DEFL_BEGIN);
    uint8_t error = STUB_OK;
    if (req->len != (mem ? 8u : 4u)) {
        stub_respond(core, req->op, 0, 0, 0, STUB_ERROR_BAD_LENGTH);
        return;
    }
    if (ours) {
        if (w->error)
            error = w->error;
        else if (w->kind == ESP_FLASH_DEFL_BEGIN ? !w->stream_done : w->done != w->size)
            error = STUB_ERROR_NOT_ENOUGH_DATA;
        w->kind = 0;
    }
    stub_respond(core, req->op, 0, 0, 0, error);
    if (error || stub_le32(req->data) != 0)
        return;
    /* Word 0 asks to leave: a flash end reboots, a RAM end starts the code. */
    if (mem)
        hw->jump(hw->ctx, stub_le32(req->data + 4));
    else
        hw->reboot(hw->ctx);
}
