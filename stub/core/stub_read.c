/*
 * Reading flash back: the MD5 of a region, and the streamed read, in which
 * the stub sends bare data frames of the requested packet size, keeps at most
 * `window` packets unacknowledged, takes the host's acknowledgements (the
 * byte count received so far, as one 32-bit word) and ends with the MD5 of
 * everything sent.
 *
 * A read the host abandons ends at its next request. A flash read failure in
 * the middle of a packet ends that frame early, which the host reports as
 * corrupt data instead of waiting.
 */
#include "stub_internal.h"

void stub_handle_md5(struct stub_core *core, const struct stub_request *req)
{
    const struct stub_hw *hw = core->hw;
    uint8_t digest[16];
    uint8_t error = STUB_OK;
    if (req->len != 16) {
        error = STUB_ERROR_BAD_LENGTH;
    } else {
        uint32_t addr = stub_le32(req->data), size = stub_le32(req->data + 4);
        if (!stub_in_flash(core, addr, size))
            error = STUB_ERROR_OUT_OF_RANGE;
        stub_md5_init(&core->md5);
        while (!error && size) {
            uint32_t n = size < STUB_SCRATCH_SIZE ? size : STUB_SCRATCH_SIZE;
            if (hw->flash_read(hw->ctx, addr, core->scratch, n)) {
                error = STUB_ERROR_FLASH;
                break;
            }
            stub_md5_update(&core->md5, core->scratch, n);
            addr += n;
            size -= n;
        }
        stub_md5_final(digest, &core->md5);
    }
    stub_respond(core, req->op, 0, digest, error ? 0 : 16, error);
}

void stub_handle_read_flash(struct stub_core *core, const struct stub_request *req)
{
    struct stub_read *r = &core->read;
    uint8_t error = STUB_OK;
    if (req->len != 16) {
        error = STUB_ERROR_BAD_LENGTH;
    } else {
        r->offset = stub_le32(req->data);
        r->length = stub_le32(req->data + 4);
        r->packet = stub_le32(req->data + 8);
        uint32_t window = stub_le32(req->data + 12);
        if (r->packet == 0 || r->packet > STUB_READ_PACKET_MAX || window == 0)
            error = STUB_ERROR_BAD_ARGUMENT;
        else if (!stub_in_flash(core, r->offset, r->length))
            error = STUB_ERROR_OUT_OF_RANGE;
        /* Fewer packets in flight than asked is always allowed. */
        r->in_flight_max = r->packet * (window < STUB_READ_WINDOW_MAX ? window : STUB_READ_WINDOW_MAX);
    }
    stub_respond(core, req->op, 0, 0, 0, error);
    if (error)
        return;
    r->sent = 0;
    r->acked = 0;
    r->active = 1;
    stub_md5_init(&core->md5);
}

static void send_packet(struct stub_core *core)
{
    const struct stub_hw *hw = core->hw;
    struct stub_read *r = &core->read;
    uint32_t left = r->length - r->sent;
    if (left > r->packet)
        left = r->packet;
    stub_tx_begin(core);
    while (left) {
        uint32_t n = left < STUB_SCRATCH_SIZE ? left : STUB_SCRATCH_SIZE;
        if (hw->flash_read(hw->ctx, r->offset + r->sent, core->scratch, n)) {
            r->active = 0;
            break;
        }
        stub_md5_update(&core->md5, core->scratch, n);
        stub_tx_bytes(core, core->scratch, n);
        r->sent += n;
        left -= n;
    }
    stub_tx_end(core);
}

void stub_read_step(struct stub_core *core)
{
    struct stub_read *r = &core->read;
    struct stub_frame *f;
    while ((f = stub_next_frame(core)) != 0) {
        if (f->len != 4 || f->broken) {
            r->active = 0; /* a request: the host has given up this read */
            return;
        }
        uint32_t acked = stub_le32(f->data);
        stub_release_frame(core);
        if (acked < r->acked || acked > r->sent) {
            r->active = 0; /* not an acknowledgement of what was sent */
            return;
        }
        r->acked = acked;
    }
    if (r->sent < r->length && r->sent - r->acked < r->in_flight_max) {
        send_packet(core);
    } else if (r->acked == r->length) {
        uint8_t digest[16];
        stub_md5_final(digest, &core->md5);
        stub_tx_begin(core);
        stub_tx_bytes(core, digest, sizeof digest);
        stub_tx_end(core);
        r->active = 0;
    }
}
