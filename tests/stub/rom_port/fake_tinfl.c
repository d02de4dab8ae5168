/*
 * A stand-in for a chip ROM's tinfl_decompress, for testing the stub's
 * adapter (stub/chips/rom_inflate.c) on the host: the same calling contract
 * (input and output sizes in and out, output into a 32 KB circular
 * dictionary, the status codes, word 0 of the state set to 0 to start a new
 * stream) with zlib doing the decoding. It hands out little output per call
 * so that the adapter's loop over "more output" and the dictionary's wrap are
 * exercised, and aborts on any call outside the contract.
 */
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "fake_tinfl.h"
#include "stub_rom.h"

enum { OUTPUT_PER_CALL = 3000, TINFL_STATUS_FAILED = -1 };

/* The decoder state the adapter hands over holds, like the ROM's, a 32-bit
 * state word at 0 (0: a new stream); behind it this stand-in keeps a pointer
 * to its zlib stream, which must not move. */
struct fake_stream {
    uint32_t done;
    z_stream z;
};

enum { STREAM_POINTER_OFFSET = 8 };

_Static_assert(STREAM_POINTER_OFFSET + sizeof(struct fake_stream *) <= TINFL_STATE_BYTES, "the state must hold it");

static struct fake_stream *stream_of(void *state)
{
    struct fake_stream *stream;
    memcpy(&stream, (char *)state + STREAM_POINTER_OFFSET, sizeof stream);
    return stream;
}

static void set_stream(void *state, struct fake_stream *stream)
{
    memcpy((char *)state + STREAM_POINTER_OFFSET, &stream, sizeof stream);
}

int32_t stub_rom_tinfl(void *state, const uint8_t *in, uint32_t *in_size, uint8_t *out_start, uint8_t *out_next,
                       uint32_t *out_size, uint32_t flags)
{
    uint32_t *state_word = state;
    uint32_t expected = TINFL_FLAG_PARSE_ZLIB_HEADER | TINFL_FLAG_HAS_MORE_INPUT | TINFL_FLAG_COMPUTE_ADLER32;
    if (flags != expected || out_next < out_start || out_next >= out_start + TINFL_LZ_DICT_SIZE ||
        *out_size == 0 || *out_size > (uint32_t)(out_start + TINFL_LZ_DICT_SIZE - out_next))
        abort();
    if (*state_word == 0) {
        fake_tinfl_release(state);
        struct fake_stream *fresh = calloc(1, sizeof *fresh);
        if (!fresh || inflateInit(&fresh->z) != Z_OK)
            abort();
        set_stream(state, fresh);
        *state_word = 1;
    }
    struct fake_stream *f = stream_of(state);
    if (f->done) {
        *in_size = 0;
        *out_size = 0;
        return TINFL_STATUS_DONE;
    }
    f->z.next_in = (Bytef *)in;
    f->z.avail_in = *in_size;
    f->z.next_out = out_next;
    f->z.avail_out = *out_size < OUTPUT_PER_CALL ? *out_size : OUTPUT_PER_CALL;
    uInt avail_out = f->z.avail_out;
    int rc = inflate(&f->z, Z_NO_FLUSH);
    *in_size -= f->z.avail_in;
    *out_size = avail_out - f->z.avail_out;
    if (rc == Z_STREAM_END) {
        f->done = 1;
        return TINFL_STATUS_DONE;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR)
        return TINFL_STATUS_FAILED;
    return f->z.avail_out == 0 ? TINFL_STATUS_HAS_MORE_OUTPUT : TINFL_STATUS_NEEDS_MORE_INPUT;
}

void fake_tinfl_release(void *state)
{
    struct fake_stream *stream = stream_of(state);
    if (stream) {
        inflateEnd(&stream->z);
        free(stream);
    }
    set_stream(state, 0);
}
