/*
 * The stub core's main loop and the commands that need no state of their
 * own: SYNC, register access, flash parameters and attach, the baud change
 * and running the application. Flash writes, erasing and reads have their own
 * files.
 */
#include "stub_internal.h"

void stub_core_init(struct stub_core *core, const struct stub_hw *hw, const struct stub_config *config)
{
    /* Only the state is set; the buffers are written before they are read,
     * and the inflater is set up when a compressed write begins. */
    core->hw = hw;
    core->rx_state = RX_OUTSIDE;
    core->rx_fill = 0;
    core->rx_handle = 0;
    core->in_pos = 0;
    core->in_len = 0;
    for (int i = 0; i < STUB_FRAMES; i++)
        core->frame[i].state = FRAME_FREE;
    core->tx_len = 0;
    core->write.kind = 0;
    core->read.active = 0;
    core->flash_size = config->flash_size > STUB_FLASH_SIZE_MAX ? STUB_FLASH_SIZE_MAX : config->flash_size;
    core->flash_size &= ~(uint32_t)(FLASH_SECTOR_SIZE - 1);
    core->overlap = config->overlap;
}

/* Needs stub_core_init() first, because the transmit path uses the hardware table and the staging
   count set there. */
void stub_core_start(struct stub_core *core)
{
    static const uint8_t greeting[4] = {'O', 'H', 'A', 'I'};
    stub_tx_begin(core);
    stub_tx_bytes(core, greeting, sizeof greeting);
    stub_tx_end(core);
}

/* Frames are handled in the order they were filled, so if the one at rx_handle is free, no later
   one can be waiting. Bytes taken from the line but not yet decoded also count as work. */
int stub_core_idle(const struct stub_core *core)
{
    return !core->read.active && core->rx_state == RX_OUTSIDE && core->in_pos == core->in_len &&
           core->frame[core->rx_handle].state == FRAME_FREE;
}

int stub_in_flash(const struct stub_core *core, uint32_t offset, uint32_t size)
{
    /* Comparing size first keeps the subtraction from wrapping. Testing offset + size instead
       would accept offset 0xFFFFF000 with size 0x2000, whose sum wraps to 0x1000. An empty range
       passes, even right at the end of the flash. */
    return size <= core->flash_size && offset <= core->flash_size - size;
}

static void handle_sync(struct stub_core *core, const struct stub_request *req)
{
    static const uint8_t head[4] = {0x07, 0x07, 0x12, 0x20};
    /* The payload is the four head bytes followed by 32 bytes of 0x55. A wrong length sets the
       error here, so the loop below never runs on it. */
    uint8_t error = req->len == 36 ? STUB_OK : STUB_ERROR_BAD_SYNC;
    for (uint32_t i = 0; i < req->len && !error; i++)
        if (req->data[i] != (i < 4 ? head[i] : 0x55))
            error = STUB_ERROR_BAD_SYNC;
    if (error) {
        stub_respond(core, ESP_SYNC, 0, 0, 0, error);
        return;
    }
    /* A good SYNC gets eight identical answers, a bad one just one, so the host has to read past
       the extra seven before it looks for its next answer. */
    for (int i = 0; i < 8; i++)
        stub_respond(core, ESP_SYNC, 0, 0, 0, STUB_OK);
}

static void handle_read_reg(struct stub_core *core, const struct stub_request *req)
{
    uint32_t value = 0;
    uint8_t error = STUB_OK;
    if (req->len != 4)
        error = STUB_ERROR_BAD_LENGTH;
    else if (core->hw->read_reg(core->hw->ctx, stub_le32(req->data), &value))
        error = STUB_ERROR_REGISTER;
    /* A failed read reports 0, whatever the driver may have left in value. */
    stub_respond(core, req->op, error ? 0 : value, 0, 0, error);
}

/* Records of (address, value, mask, delay in µs): a full mask writes the
 * value, a partial one changes only the masked bits, mask 0 only waits. */
static void handle_write_reg(struct stub_core *core, const struct stub_request *req)
{
    const struct stub_hw *hw = core->hw;
    uint8_t error = STUB_OK;
    if (req->len == 0 || req->len % 16)
        error = STUB_ERROR_BAD_LENGTH;
    /* Records take effect in order and stop at the first failure. Those already written stay
       written, and the single answer does not say which one failed. */
    for (uint32_t i = 0; i < req->len && !error; i += 16) {
        uint32_t addr = stub_le32(req->data + i), value = stub_le32(req->data + i + 4);
        uint32_t mask = stub_le32(req->data + i + 8), delay = stub_le32(req->data + i + 12);
        if (mask != 0) {
            uint32_t old = 0;
            /* With a full mask the register is not read at all, which matters where reading has
               side effects, and old stays 0. With a partial mask, old 0x1234, value 0x00FF and
               mask 0x000F give 0x123F. */
            if (mask != 0xFFFFFFFFu && hw->read_reg(hw->ctx, addr, &old))
                error = STUB_ERROR_REGISTER;
            else if (hw->write_reg(hw->ctx, addr, (old & ~mask) | (value & mask)))
                error = STUB_ERROR_REGISTER;
        }
        if (!error && delay)
            hw->delay_us(hw->ctx, delay);
    }
    stub_respond(core, req->op, 0, 0, 0, error);
}

static void handle_set_params(struct stub_core *core, const struct stub_request *req)
{
    struct stub_flash_params params;
    uint8_t error = STUB_OK;
    if (req->len != 24) {
        error = STUB_ERROR_BAD_LENGTH;
    } else {
        params.id = stub_le32(req->data);
        params.total_size = stub_le32(req->data + 4);
        params.block_size = stub_le32(req->data + 8);
        params.sector_size = stub_le32(req->data + 12);
        params.page_size = stub_le32(req->data + 16);
        params.status_mask = stub_le32(req->data + 20);
        /* Unlike the configured size in stub_core_init(), a size that is too large or not
           sector-aligned is refused, not adjusted. The other five fields go to the driver
           unchecked. */
        if (params.total_size == 0 || params.total_size > STUB_FLASH_SIZE_MAX ||
            (params.total_size & (FLASH_SECTOR_SIZE - 1)))
            error = STUB_ERROR_BAD_ARGUMENT;
        else if (core->hw->flash_set_params && core->hw->flash_set_params(core->hw->ctx, &params))
            error = STUB_ERROR_FLASH;
        else
            core->flash_size = params.total_size;
    }
    stub_respond(core, req->op, 0, 0, 0, error);
}

static void handle_attach(struct stub_core *core, const struct stub_request *req)
{
    /* The attach hook is optional; without one, a request of valid length is answered as a
       success. */
    uint8_t error = STUB_OK;
    /* The pin word, optionally followed by the ROM loader's four extra bytes. */
    if (req->len != 4 && req->len != 8)
        error = STUB_ERROR_BAD_LENGTH;
    else if (core->hw->flash_attach && core->hw->flash_attach(core->hw->ctx, stub_le32(req->data)))
        error = STUB_ERROR_FLASH;
    stub_respond(core, req->op, 0, 0, 0, error);
}

/* Answers at the old rate, then switches: the host changes its side after
 * reading the answer. */
static void handle_change_baud(struct stub_core *core, const struct stub_request *req)
{
    uint32_t new_baud = req->len == 8 ? stub_le32(req->data) : 0;
    /* Length is tested before the rate, because new_baud is also 0 when the payload has the wrong
       size. */
    uint8_t error = req->len != 8 ? STUB_ERROR_BAD_LENGTH : new_baud == 0 ? STUB_ERROR_BAD_ARGUMENT : STUB_OK;
    stub_respond(core, req->op, 0, 0, 0, error);
    if (error)
        return;
    /* The old rate is passed on unchecked and may be 0; the UART driver then assumes 115200. The
       driver also waits for the answer above to leave the transmitter before it switches. */
    core->hw->set_baud(core->hw->ctx, new_baud, stub_le32(req->data + 4));
}

static void dispatch(struct stub_core *core, const struct stub_request *req)
{
    switch (req->op) {
    case ESP_SYNC:
        handle_sync(core, req);
        break;
    case ESP_READ_REG:
        handle_read_reg(core, req);
        break;
    case ESP_WRITE_REG:
        handle_write_reg(core, req);
        break;
    case ESP_SPI_SET_PARAMS:
        handle_set_params(core, req);
        break;
    case ESP_SPI_ATTACH:
        handle_attach(core, req);
        break;
    case ESP_CHANGE_BAUDRATE:
        handle_change_baud(core, req);
        break;
    case ESP_FLASH_BEGIN:
    case ESP_FLASH_DEFL_BEGIN:
    case ESP_MEM_BEGIN:
        stub_handle_begin(core, req);
        break;
    case ESP_FLASH_DATA:
    case ESP_FLASH_DEFL_DATA:
    case ESP_FLASH_ENCRYPT_DATA:
    case ESP_MEM_DATA:
        stub_handle_block(core, req);
        break;
    case ESP_FLASH_END:
    case ESP_FLASH_DEFL_END:
    case ESP_MEM_END:
        stub_handle_end(core, req);
        break;
    case ESP_ERASE_FLASH:
    case ESP_ERASE_REGION:
        stub_handle_erase(core, req);
        break;
    case ESP_SPI_FLASH_MD5:
        stub_handle_md5(core, req);
        break;
    case ESP_READ_FLASH:
        stub_handle_read_flash(core, req);
        break;
    case ESP_RUN_USER_CODE:
        /* No answer: the host does not wait for one. */
        core->hw->run_user_code(core->hw->ctx);
        break;
    default:
        /* An unknown command still gets an answer, so the host sees a refusal instead of waiting
           for a timeout. */
        stub_respond(core, req->op, 0, 0, 0, ROM_INVALID_RECV_MSG);
        break;
    }
}

static void handle_frame(struct stub_core *core, const struct stub_frame *f)
{
    struct stub_request req;
    /* Too short for a request (a stray read acknowledgement, noise) or not a
     * request at all: nothing to answer. */
    if ((f->len < PACKET_HEADER_LENGTH && !f->broken) || f->len < 2 || f->data[0] != DIRECTION_REQUEST)
        return;
    if (stub_parse_request(f, &req))
        dispatch(core, &req);
    else
        stub_respond(core, f->data[1], 0, 0, 0, f->broken ? STUB_ERROR_BAD_FRAME : STUB_ERROR_BAD_LENGTH);
}

void stub_core_poll(struct stub_core *core)
{
    stub_core_rx_service(core);
    if (core->read.active) {
        stub_read_step(core);
        return;
    }
    struct stub_frame *f = stub_next_frame(core);
    if (!f) {
        /* Nothing to handle: the flash works ahead of the data meanwhile. */
        stub_erase_ahead(core);
        return;
    }
#if STUB_FRAMES > 2
    const uint8_t accepted = f->state == FRAME_ACCEPTED;
    struct stub_request req;
    f->state = FRAME_BUSY;
    if (!accepted)
        handle_frame(core, f);
    else if (stub_parse_request(f, &req))
        stub_program_accepted(core, &req);
#else
    f->state = FRAME_BUSY;
    handle_frame(core, f);
#endif
    stub_release_frame(core);
    /* A buffer came free: a block waiting for one can be answered now. */
    stub_accept_blocks(core);
}
