/*
 * The stub's end of the serial line: SLIP decoding of incoming bytes into
 * STUB_FRAMES frame buffers taken in turn (some fill while one is handled),
 * and SLIP encoding of outgoing frames through a small staging buffer. A
 * write block that completes while others wait is checked and answered at
 * once when a buffer stays free for the next one (stub_accept_blocks).
 *
 * Bytes outside a frame are ignored, and so are repeated frame ends. A frame
 * too long for the buffer, or with an escape byte followed by anything but
 * the two escape codes, is kept as far as it fits and marked broken; the
 * handler answers it with an error.
 */
#include "stub_internal.h"

void stub_core_rx_service(struct stub_core *core)
{
    for (;;) {
        if (core->in_pos == core->in_len) {
            uint32_t n = core->hw->recv(core->hw->ctx, core->in, STUB_LINE_CHUNK);
            core->in_pos = 0;
            core->in_len = n > STUB_LINE_CHUNK ? STUB_LINE_CHUNK : n;
            if (core->in_len == 0)
                return;
        }
        while (core->in_pos < core->in_len) {
            struct stub_frame *f = &core->frame[core->rx_fill];
            uint8_t byte = core->in[core->in_pos];
            if (core->rx_state == RX_OUTSIDE) {
                if (byte == STUB_SLIP_END) {
                    if (f->state != FRAME_FREE)
                        return; /* both buffers taken: leave the rest waiting */
                    f->state = FRAME_FILLING;
                    f->len = 0;
                    f->broken = 0;
                    core->rx_state = RX_INSIDE;
                }
                core->in_pos++;
                continue;
            }
            core->in_pos++;
            if (core->rx_state == RX_ESCAPE) {
                core->rx_state = RX_INSIDE;
                if (byte == STUB_SLIP_ESC_END) {
                    byte = STUB_SLIP_END;
                } else if (byte == STUB_SLIP_ESC_ESC) {
                    byte = STUB_SLIP_ESC;
                } else {
                    f->broken = 1;
                    if (byte == STUB_SLIP_END)
                        goto frame_end;
                }
            } else if (byte == STUB_SLIP_ESC) {
                core->rx_state = RX_ESCAPE;
                continue;
            } else if (byte == STUB_SLIP_END) {
                goto frame_end;
            }
            if (f->len < STUB_FRAME_MAX)
                f->data[f->len++] = byte;
            else
                f->broken = 1;
            continue;
        frame_end:
            if (f->len == 0 && !f->broken)
                continue; /* repeated delimiter: still waiting for the frame */
            f->state = FRAME_READY;
            core->rx_fill = stub_next_frame_index(core->rx_fill);
            core->rx_state = RX_OUTSIDE;
            stub_accept_blocks(core);
        }
    }
}

struct stub_frame *stub_next_frame(struct stub_core *core)
{
    struct stub_frame *f = &core->frame[core->rx_handle];
    return f->state == FRAME_READY || f->state == FRAME_ACCEPTED ? f : 0;
}

void stub_release_frame(struct stub_core *core)
{
    core->frame[core->rx_handle].state = FRAME_FREE;
    core->rx_handle = stub_next_frame_index(core->rx_handle);
}

int stub_parse_request(const struct stub_frame *f, struct stub_request *req)
{
    if (f->broken || f->len < PACKET_HEADER_LENGTH || f->data[0] != DIRECTION_REQUEST)
        return 0;
    req->op = f->data[1];
    req->len = (uint32_t)f->data[2] | (uint32_t)f->data[3] << 8;
    req->checksum = stub_le32(f->data + 4);
    req->data = f->data + PACKET_HEADER_LENGTH;
    return req->len == f->len - PACKET_HEADER_LENGTH;
}

static void tx_flush(struct stub_core *core)
{
    if (core->tx_len) {
        core->hw->send(core->hw->ctx, core->tx, core->tx_len);
        core->tx_len = 0;
    }
}

static void tx_raw(struct stub_core *core, uint8_t byte)
{
    if (core->tx_len == STUB_LINE_CHUNK)
        tx_flush(core);
    core->tx[core->tx_len++] = byte;
}

void stub_tx_begin(struct stub_core *core)
{
    tx_raw(core, STUB_SLIP_END);
}

void stub_tx_bytes(struct stub_core *core, const uint8_t *data, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++) {
        uint8_t byte = data[i];
        if (byte == STUB_SLIP_END) {
            tx_raw(core, STUB_SLIP_ESC);
            tx_raw(core, STUB_SLIP_ESC_END);
        } else if (byte == STUB_SLIP_ESC) {
            tx_raw(core, STUB_SLIP_ESC);
            tx_raw(core, STUB_SLIP_ESC_ESC);
        } else {
            tx_raw(core, byte);
        }
    }
}

void stub_tx_end(struct stub_core *core)
{
    tx_raw(core, STUB_SLIP_END);
    tx_flush(core);
}

void stub_respond(struct stub_core *core, uint8_t op, uint32_t value, const uint8_t *data, uint32_t len,
                  uint8_t error)
{
    uint8_t header[PACKET_HEADER_LENGTH];
    uint8_t status[STATUS_BYTES_LENGTH];
    uint32_t total = len + STATUS_BYTES_LENGTH;
    header[0] = DIRECTION_RESPONSE;
    header[1] = op;
    header[2] = (uint8_t)total;
    header[3] = (uint8_t)(total >> 8);
    stub_put_le32(header + 4, value);
    status[0] = error != STUB_OK;
    status[1] = error;
    stub_tx_begin(core);
    stub_tx_bytes(core, header, PACKET_HEADER_LENGTH);
    stub_tx_bytes(core, data, len);
    stub_tx_bytes(core, status, STATUS_BYTES_LENGTH);
    stub_tx_end(core);
}
