/*
 * stub_inflate_init / stub_inflate_feed over zlib, with the contract a chip
 * build's adapter over its ROM inflater must keep (see stub_inflate.h).
 */
#include "stub_inflate.h"

/* Turns zlib's inflate into a push interface: after init, each feed takes one piece of input and
   passes the output to the sink in chunks of at most 4096 bytes. The struct must be zeroed before
   its first init, which reads ready. */
void stub_inflate_init(struct stub_inflate *s)
{
    if (s->ready) {
        inflateReset(&s->z);
    } else {
        s->z.zalloc = Z_NULL;
        s->z.zfree = Z_NULL;
        s->z.opaque = Z_NULL;
        inflateInit(&s->z);
        s->ready = 1;
    }
    s->done = 0;
    s->failed = 0;
}

int stub_inflate_feed(struct stub_inflate *s, const uint8_t *in, uint32_t len, stub_inflate_sink sink, void *ctx)
{
    /* A failure sticks: later feeds return the same code until init clears it. */
    if (s->failed)
        return s->failed;
    if (s->done)
        return len ? (s->failed = STUB_INFLATE_TRAILING) : STUB_INFLATE_DONE;
    s->z.next_in = (Bytef *)in;
    s->z.avail_in = len;
    for (;;) {
        s->z.next_out = s->out;
        s->z.avail_out = sizeof s->out;
        int rc = inflate(&s->z, Z_NO_FLUSH);
        uint32_t produced = (uint32_t)(sizeof s->out - s->z.avail_out);
        if (produced && sink(ctx, s->out, produced))
            return s->failed = STUB_INFLATE_STOPPED;
        if (rc == Z_STREAM_END) {
            s->done = 1;
            return s->z.avail_in ? (s->failed = STUB_INFLATE_TRAILING) : STUB_INFLATE_DONE;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return s->failed = STUB_INFLATE_BAD_DATA;
        /* A full buffer may mean zlib still holds output, so the loop goes round again even with
           no input left. */
        if (s->z.avail_in == 0 && produced < sizeof s->out)
            return STUB_INFLATE_MORE;
    }
}
