/*
 * stub_inflate_init / stub_inflate_feed over the ROM's tinfl_decompress: a
 * zlib stream (header and Adler-32 checked by the ROM) decoded into the
 * circular dictionary, each piece of output handed on as it appears. The
 * feed takes all its input; the result it ends with (the stream's end, or a
 * failure) is kept and given again for any later input.
 */
#include "stub_inflate.h"

enum {
    FLAGS = TINFL_FLAG_PARSE_ZLIB_HEADER | TINFL_FLAG_HAS_MORE_INPUT | TINFL_FLAG_COMPUTE_ADLER32
};

void stub_inflate_init(struct stub_inflate *s)
{
    s->decoder[0] = 0; /* tinfl_init: the decoder's state word */
    s->dict_pos = 0;
    s->result = 0;
}

int stub_inflate_feed(struct stub_inflate *s, const uint8_t *in, uint32_t len, stub_inflate_sink sink, void *ctx)
{
    if (s->result == STUB_INFLATE_DONE)
        return len ? (s->result = STUB_INFLATE_TRAILING) : STUB_INFLATE_DONE;
    if (s->result)
        return s->result;
    for (;;) {
        uint32_t in_size = len;
        uint32_t out_size = TINFL_LZ_DICT_SIZE - s->dict_pos;
        int32_t status = stub_rom_tinfl(s->decoder, in, &in_size, s->dict, s->dict + s->dict_pos, &out_size, FLAGS);
        in += in_size;
        len -= in_size;
        if (out_size) {
            if (sink(ctx, s->dict + s->dict_pos, out_size))
                return s->result = STUB_INFLATE_STOPPED;
            s->dict_pos = (s->dict_pos + out_size) & (TINFL_LZ_DICT_SIZE - 1);
        }
        if (status < 0)
            return s->result = STUB_INFLATE_BAD_DATA;
        if (status == TINFL_STATUS_DONE) {
            s->result = len ? STUB_INFLATE_TRAILING : STUB_INFLATE_DONE;
            return s->result;
        }
        if (status == TINFL_STATUS_NEEDS_MORE_INPUT && len == 0)
            return STUB_INFLATE_MORE;
        /* More output waits, or input is left: go on, as long as the decoder
         * moves at all. */
        if (in_size == 0 && out_size == 0)
            return s->result = STUB_INFLATE_BAD_DATA;
    }
}
