/*
 * What the stub core's files share among themselves and nobody else uses:
 * frame states, little-endian helpers, the sending side and the handlers of
 * the write, read and erase commands.
 */
#ifndef TOVIK_STUB_INTERNAL_H
#define TOVIK_STUB_INTERNAL_H

#include "stub_core.h"

static inline uint8_t stub_next_frame_index(uint8_t index)
{
    return (uint8_t)(index + 1 == STUB_FRAMES ? 0 : index + 1);
}
enum { RX_OUTSIDE, RX_INSIDE, RX_ESCAPE };

static inline uint32_t stub_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline void stub_put_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* A request as the handlers see it: the command, its data and checksum. */
struct stub_request {
    uint8_t op;
    uint32_t checksum;
    const uint8_t *data;
    uint32_t len;
};

/* Sending (stub_link.c): one SLIP frame is begin, bytes..., end. */
void stub_tx_begin(struct stub_core *core);
void stub_tx_bytes(struct stub_core *core, const uint8_t *data, uint32_t len);
void stub_tx_end(struct stub_core *core);
/* A whole answer: header with `value`, `data`, and the status bytes. */
void stub_respond(struct stub_core *core, uint8_t op, uint32_t value, const uint8_t *data, uint32_t len,
                  uint8_t error);

/* The frame the handler is to take next (waiting, or accepted), or 0. */
struct stub_frame *stub_next_frame(struct stub_core *core);
/* Gives a handled frame back to the receiver. */
void stub_release_frame(struct stub_core *core);
/* The request a complete frame holds; 0 when it is none (too short, broken,
 * not a request, or a length that disagrees with the frame). */
int stub_parse_request(const struct stub_frame *f, struct stub_request *req);

/* Flash and RAM writes (stub_write.c). */
void stub_handle_begin(struct stub_core *core, const struct stub_request *req);
/* The next erase step of the flash write in progress, if it has one left. */
void stub_erase_ahead(struct stub_core *core);
void stub_handle_block(struct stub_core *core, const struct stub_request *req);
#if STUB_FRAMES > 2
/* Answers the write blocks waiting behind the one in hand, in order, while a
 * frame stays free for the next block (overlap only). */
void stub_accept_blocks(struct stub_core *core);
#else
/* Two frames: the block in hand is answered as its handling starts and the
 * other frame takes the next one; nothing can be answered earlier. */
static inline void stub_accept_blocks(struct stub_core *core)
{
    (void)core;
}
#endif
/* Programs a block answered before. */
void stub_program_accepted(struct stub_core *core, const struct stub_request *req);
void stub_handle_end(struct stub_core *core, const struct stub_request *req);

/* Erasing (stub_erase.c). One erase step at *addr towards `end` (sector
 * aligned): a 64 KB block where it fits, else a sector; advances *addr. */
uint8_t stub_erase_step(struct stub_core *core, uint32_t *addr, uint32_t end);
void stub_handle_erase(struct stub_core *core, const struct stub_request *req);

/* MD5 and the streamed read (stub_read.c). */
void stub_handle_md5(struct stub_core *core, const struct stub_request *req);
void stub_handle_read_flash(struct stub_core *core, const struct stub_request *req);
void stub_read_step(struct stub_core *core);

/* True when [offset, offset + size) lies inside the flash. */
int stub_in_flash(const struct stub_core *core, uint32_t offset, uint32_t size);

#endif
