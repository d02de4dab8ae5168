/*
 * The flasher stub's side of the loader protocol, as a portable core: SLIP in
 * and out, the greeting, SYNC, register access, RAM downloads, plain,
 * encrypted and compressed flash writes, erasing, the streamed flash read,
 * MD5 of a flash region and the baud change. It reaches the hardware only
 * through struct stub_hw and keeps all its state in one struct stub_core that
 * the caller places (a chip build puts it where its linker script has room).
 *
 * A chip build runs it as
 *     static struct stub_core core;
 *     stub_core_init(&core, &hw, &config);
 *     stub_core_start(&core);
 *     for (;;) stub_core_poll(&core);
 *
 * Overlap: a write block is answered as soon as it has arrived and its
 * checksum is right, and is programmed afterwards while the next blocks come
 * in (the flash driver calls stub_core_rx_service() during long waits, and
 * the core calls it between erase and program steps; blocks that arrive
 * meanwhile are checked and answered there while a frame buffer stays free
 * for the next one, see STUB_FRAMES). A failure found while
 * programming is answered on the next block or on the end of the write, and
 * the host's MD5 check catches one in the last block. With overlap off every
 * block is programmed before it is answered.
 */
#ifndef TOVIK_STUB_CORE_H
#define TOVIK_STUB_CORE_H

#include <stdint.h>

#include "stub_hw.h"
#include "stub_inflate.h"
#include "stub_md5.h"
#include "stub_protocol.h"

/* Largest write block taken (the data of one FLASH_DATA / MEM_DATA). */
#ifndef STUB_MAX_BLOCK
#define STUB_MAX_BLOCK FLASH_WRITE_SIZE
#endif
/* Bytes read from the line per recv call, and staged for send. */
#ifndef STUB_LINE_CHUNK
#define STUB_LINE_CHUNK 64
#endif
/* Frame buffers. A write block is answered as soon as it has arrived and been
 * checked while another buffer stays free for the next one, so up to
 * STUB_FRAMES - 1 blocks wait to be programmed while the next one arrives.
 * Each buffer takes STUB_FRAME_MAX bytes. */
#ifndef STUB_FRAMES
#define STUB_FRAMES 2
#endif
/* Flash read granularity for streamed reads and MD5. */
#ifndef STUB_SCRATCH_SIZE
#define STUB_SCRATCH_SIZE 1024
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    STUB_FRAME_MAX = PACKET_HEADER_LENGTH + STUB_DATA_HEADER_LENGTH + STUB_MAX_BLOCK,
    /* Largest flash the stub addresses, and largest streamed-read packet. */
    STUB_FLASH_SIZE_MAX = 0x40000000,
    STUB_READ_PACKET_MAX = 0x10000,
    STUB_READ_WINDOW_MAX = 256
};

struct stub_config {
    uint32_t flash_size; /* until the host sends ESP_SPI_SET_PARAMS */
    uint8_t overlap;     /* answer write blocks before programming them */
};

/* A frame buffer's state. FRAME_ACCEPTED: a write block already answered,
 * waiting to be programmed. Frames are filled and handled in ring order. */
enum { FRAME_FREE, FRAME_FILLING, FRAME_READY, FRAME_ACCEPTED, FRAME_BUSY };

/* A received frame: being filled, waiting, or being handled. */
struct stub_frame {
    uint32_t len;
    uint8_t state;
    uint8_t broken; /* too long, or a bad escape */
    uint8_t data[STUB_FRAME_MAX];
};

/* The flash write or RAM download in progress. */
struct stub_write {
    uint8_t kind;  /* 0 none, else the begin command */
    uint8_t error; /* first failure, answered on every later block and the end */
    uint8_t stream_done;
    uint8_t sink_error; /* why the compressed stream's output was refused */
    uint32_t offset, size, blocks, block_size, next_seq, done;
    uint32_t erase_next, erase_end;
};

/* The streamed flash read in progress. */
struct stub_read {
    uint8_t active;
    uint32_t offset, length, packet, in_flight_max, sent, acked;
};

struct stub_core {
    const struct stub_hw *hw;
    uint32_t flash_size;
    uint8_t overlap;
    /* Receiving: the SLIP decoder fills frames in turn; the handler takes them
     * in the same order. */
    uint8_t rx_state;
    uint8_t rx_fill;
    uint8_t rx_handle;
    uint32_t in_pos, in_len;
    uint8_t in[STUB_LINE_CHUNK];
    struct stub_frame frame[STUB_FRAMES];
    /* Sending. */
    uint32_t tx_len;
    uint8_t tx[STUB_LINE_CHUNK];
    struct stub_write write;
    struct stub_read read;
    struct stub_md5 md5;
    uint8_t scratch[STUB_SCRATCH_SIZE];
    struct stub_inflate inflate;
};

void stub_core_init(struct stub_core *core, const struct stub_hw *hw, const struct stub_config *config);
/* Sends the greeting "OHAI". */
void stub_core_start(struct stub_core *core);
/* One round: takes what the line has, then answers at most one request,
 * moves a streamed read on, or (with nothing to handle) runs the next erase
 * step of the flash write in progress ahead of its data. Never blocks
 * waiting for input. */
void stub_core_poll(struct stub_core *core);
/* Only drains the line into the frame buffers; safe to call from inside the
 * flash driver while it waits for the chip. */
void stub_core_rx_service(struct stub_core *core);
/* True while no request is waiting, no frame is half received and no read
 * is streaming: the host driver uses it to know the core has caught up. */
int stub_core_idle(const struct stub_core *core);

#ifdef __cplusplus
}
#endif

#endif
