/*
 * Streaming zlib decoder (RFC 1950 around RFC 1951) for compressed flash
 * writes: input arrives in pieces of any size, split at any byte, and output
 * leaves through a callback in pieces of at most the 32 KB window, so an image
 * never has to fit in RAM.
 *
 * A chip build whose ROM has an inflater defines STUB_CORE_EXTERNAL_INFLATE,
 * leaves stub_inflate.c out and supplies "stub_inflate_port.h" (defining
 * struct stub_inflate) and the two functions below over the ROM's routine.
 */
#ifndef TOVIK_STUB_INFLATE_H
#define TOVIK_STUB_INFLATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum stub_inflate_result {
    STUB_INFLATE_MORE = 0,      /* all input taken; the stream goes on */
    STUB_INFLATE_DONE = 1,      /* the stream ended exactly with this input */
    STUB_INFLATE_BAD_DATA = -1, /* not a valid stream (also: a wrong check value) */
    STUB_INFLATE_TRAILING = -2, /* bytes follow the end of the stream */
    STUB_INFLATE_STOPPED = -3   /* the output callback refused its data */
};

/* Takes one piece of output; a non-zero return stops decoding for good. */
typedef int (*stub_inflate_sink)(void *ctx, const uint8_t *data, uint32_t len);

#ifdef STUB_CORE_EXTERNAL_INFLATE
#include "stub_inflate_port.h"
#else

enum { STUB_INFLATE_WINDOW = 32768 };

/* A canonical Huffman code: how many codes of each length, and the symbols
 * in code order. */
struct stub_huffman {
    uint16_t count[16];
    uint16_t symbol[288];
    uint8_t max;
};

struct stub_inflate {
    uint32_t bits;   /* input bits not yet used, lowest first */
    uint32_t nbits;
    uint32_t state;
    uint32_t last;   /* the current block is the final one */
    uint32_t len;    /* stored bytes or match bytes still to copy */
    uint32_t dist;
    uint32_t extra;  /* extra bits of the pending distance */
    uint32_t nlen, ndist, ncode, idx;
    uint32_t pos, flushed, have; /* window write position, output handed on, history */
    uint32_t adler_a, adler_b, check;
    int32_t result;  /* the error that stopped the stream, once it has failed */
    stub_inflate_sink sink;
    void *sink_ctx;
    uint8_t lengths[288 + 32];
    struct stub_huffman lencode;
    struct stub_huffman distcode;
    uint8_t window[STUB_INFLATE_WINDOW];
};

#endif

void stub_inflate_init(struct stub_inflate *s);
/* Decodes `len` more bytes of the stream; returns a stub_inflate_result. After
 * an error every later call fails the same way until the next init. */
int stub_inflate_feed(struct stub_inflate *s, const uint8_t *in, uint32_t len, stub_inflate_sink sink, void *ctx);

#ifdef __cplusplus
}
#endif

#endif
