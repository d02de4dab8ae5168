/*
 * The stub's own zlib decoder, for chips whose ROM has none (the ESP8266) and
 * for the host build. zlib itself needs a C library and its whole stream
 * state machine is far larger than a stub's code budget, so this is a small
 * state machine of its own: bit-by-bit canonical Huffman decoding (slow, but
 * the serial line is slower), one step per pass so that input may stop at any
 * byte, and the 32 KB window doubling as the output buffer.
 *
 * It is as strict as zlib's decoder: header check, window size, preset
 * dictionaries refused, over-subscribed and incomplete codes refused (except
 * a single one-bit literal or distance code), distances reaching before the
 * start of the output refused, and the Adler-32 check value compared.
 */
#include "stub_inflate.h"

enum {
    S_HEADER,
    S_BLOCK,
    S_STORED_LEN,
    S_STORED_NLEN,
    S_STORED_COPY,
    S_TABLE,
    S_CODELEN,
    S_LENS,
    S_CODES,
    S_DIST,
    S_DIST_EXTRA,
    S_COPY,
    S_CHECK,
    S_DONE,
    S_FAILED
};

enum { ADLER_BASE = 65521 };

static const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

/* Builds a canonical code from its code lengths (each below 16). Returns 0
 * when the code is usable; an empty code is usable and fails on first use. */
static int build(struct stub_huffman *h, const uint8_t *length, uint32_t n, int allow_single)
{
    uint16_t offs[16];
    int32_t left = 1;
    uint32_t i;
    for (i = 0; i < 16; i++)
        h->count[i] = 0;
    for (i = 0; i < n; i++)
        h->count[length[i]]++;
    h->max = 0;
    for (i = 1; i < 16; i++) {
        left = (left << 1) - h->count[i];
        if (left < 0)
            return -1; /* over-subscribed */
        if (h->count[i])
            h->max = (uint8_t)i;
    }
    if (h->max == 0)
        return 0;
    if (left > 0 && !(allow_single && h->max == 1))
        return -1; /* incomplete */
    offs[1] = 0;
    for (i = 1; i < 15; i++)
        offs[i + 1] = (uint16_t)(offs[i] + h->count[i]);
    for (i = 0; i < n; i++)
        if (length[i])
            h->symbol[offs[length[i]]++] = (uint16_t)i;
    return 0;
}

/* Looks up the next symbol in the unused bits without taking them. Returns
 * the symbol and its code length in *used, -1 when the bits at hand end
 * before the code does, -2 for a bit pattern that is no code. */
static int32_t decode(const struct stub_huffman *h, uint32_t bits, uint32_t nbits, uint32_t *used)
{
    int32_t code = 0, first = 0, index = 0;
    uint32_t max = h->max ? h->max : 1;
    for (uint32_t len = 1; len <= max; len++) {
        if (len > nbits)
            return -1;
        code |= (int32_t)(bits & 1);
        bits >>= 1;
        int32_t count = h->count[len];
        if (code - count < first) {
            *used = len;
            return h->symbol[index + (code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -2;
}

static void drop(struct stub_inflate *s, uint32_t n)
{
    s->bits >>= n;
    s->nbits -= n;
}

static uint32_t peek(const struct stub_inflate *s, uint32_t skip, uint32_t n)
{
    return (s->bits >> skip) & ((1u << n) - 1);
}

/* Hands the output written since the last flush to the sink. */
static int flush(struct stub_inflate *s)
{
    const uint8_t *p = s->window + s->flushed;
    uint32_t n = s->pos - s->flushed;
    if (n == 0)
        return 0;
    for (uint32_t i = 0; i < n; i++) {
        s->adler_a += p[i];
        if (s->adler_a >= ADLER_BASE)
            s->adler_a -= ADLER_BASE;
        s->adler_b += s->adler_a;
        if (s->adler_b >= ADLER_BASE)
            s->adler_b -= ADLER_BASE;
    }
    s->flushed = s->pos;
    return s->sink(s->sink_ctx, p, n);
}

static int put(struct stub_inflate *s, uint8_t byte)
{
    s->window[s->pos++] = byte;
    if (s->have < STUB_INFLATE_WINDOW)
        s->have++;
    if (s->pos == STUB_INFLATE_WINDOW) {
        if (flush(s))
            return -1;
        s->pos = 0;
        s->flushed = 0;
    }
    return 0;
}

static void end_block(struct stub_inflate *s)
{
    if (!s->last) {
        s->state = S_BLOCK;
        return;
    }
    drop(s, s->nbits & 7);
    s->idx = 0;
    s->check = 0;
    s->state = S_CHECK;
}

static void fixed_codes(struct stub_inflate *s)
{
    uint32_t i;
    for (i = 0; i < 288; i++)
        s->lengths[i] = (uint8_t)(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
    build(&s->lencode, s->lengths, 288, 0);
    /* 32 codes, so that the two unused ones decode and are refused. */
    for (i = 0; i < 32; i++)
        s->lengths[i] = 5;
    build(&s->distcode, s->lengths, 32, 0);
}

void stub_inflate_init(struct stub_inflate *s)
{
    s->bits = 0;
    s->nbits = 0;
    s->state = S_HEADER;
    s->pos = 0;
    s->flushed = 0;
    s->have = 0;
    s->adler_a = 1;
    s->adler_b = 0;
    s->result = 0;
}

int stub_inflate_feed(struct stub_inflate *s, const uint8_t *in, uint32_t len, stub_inflate_sink sink, void *ctx)
{
    const uint8_t *end = in + len;
    uint32_t used = 0;
    int32_t sym;

    if (s->state == S_FAILED)
        return s->result;
    s->sink = sink;
    s->sink_ctx = ctx;
    /* Every pass refills the bit buffer to at least 25 bits while input lasts
     * and then takes one step; a step that finds too few bits takes none, so
     * it only stops when the input is used up. */
    for (;;) {
        while (s->nbits <= 24 && in < end) {
            s->bits |= (uint32_t)*in++ << s->nbits;
            s->nbits += 8;
        }
        switch (s->state) {
        case S_HEADER: {
            if (s->nbits < 16)
                goto more;
            uint32_t cmf = peek(s, 0, 8), flg = peek(s, 8, 8);
            uint32_t rest = cmf << 8 | flg;
            while (rest >= 31)
                rest -= 31;
            if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || rest != 0 || (flg & 0x20))
                goto bad;
            drop(s, 16);
            s->state = S_BLOCK;
            break;
        }
        case S_BLOCK: {
            if (s->nbits < 3)
                goto more;
            uint32_t type = peek(s, 1, 2);
            s->last = peek(s, 0, 1);
            drop(s, 3);
            if (type == 0) {
                drop(s, s->nbits & 7);
                s->state = S_STORED_LEN;
            } else if (type == 1) {
                fixed_codes(s);
                s->state = S_CODES;
            } else if (type == 2) {
                s->state = S_TABLE;
            } else {
                goto bad;
            }
            break;
        }
        case S_STORED_LEN:
            if (s->nbits < 16)
                goto more;
            s->len = peek(s, 0, 16);
            drop(s, 16);
            s->state = S_STORED_NLEN;
            break;
        case S_STORED_NLEN:
            if (s->nbits < 16)
                goto more;
            if (peek(s, 0, 16) != (s->len ^ 0xFFFF))
                goto bad;
            drop(s, 16);
            s->state = S_STORED_COPY;
            break;
        case S_STORED_COPY:
            while (s->len) {
                uint8_t byte;
                if (s->nbits >= 8) {
                    byte = (uint8_t)s->bits;
                    drop(s, 8);
                } else if (in < end) {
                    byte = *in++;
                } else {
                    goto more;
                }
                if (put(s, byte))
                    goto stopped;
                s->len--;
            }
            end_block(s);
            break;
        case S_TABLE:
            if (s->nbits < 14)
                goto more;
            s->nlen = peek(s, 0, 5) + 257;
            s->ndist = peek(s, 5, 5) + 1;
            s->ncode = peek(s, 10, 4) + 4;
            drop(s, 14);
            if (s->nlen > 286 || s->ndist > 30)
                goto bad;
            s->idx = 0;
            s->state = S_CODELEN;
            break;
        case S_CODELEN:
            if (s->idx < s->ncode) {
                if (s->nbits < 3)
                    goto more;
                s->lengths[kCodeLengthOrder[s->idx++]] = (uint8_t)peek(s, 0, 3);
                drop(s, 3);
                break;
            }
            while (s->idx < 19)
                s->lengths[kCodeLengthOrder[s->idx++]] = 0;
            if (build(&s->lencode, s->lengths, 19, 0))
                goto bad;
            s->idx = 0;
            s->state = S_LENS;
            break;
        case S_LENS: {
            uint32_t total = s->nlen + s->ndist;
            if (s->idx < total) {
                sym = decode(&s->lencode, s->bits, s->nbits, &used);
                if (sym == -1)
                    goto more;
                if (sym < 0)
                    goto bad;
                if (sym < 16) {
                    drop(s, used);
                    s->lengths[s->idx++] = (uint8_t)sym;
                    break;
                }
                uint32_t nextra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
                if (s->nbits < used + nextra)
                    goto more;
                uint32_t repeat = peek(s, used, nextra) + (sym == 18 ? 11 : 3);
                uint8_t value = 0;
                if (sym == 16) {
                    if (s->idx == 0)
                        goto bad;
                    value = s->lengths[s->idx - 1];
                }
                if (s->idx + repeat > total)
                    goto bad;
                drop(s, used + nextra);
                while (repeat--)
                    s->lengths[s->idx++] = value;
                break;
            }
            if (s->lengths[256] == 0)
                goto bad; /* no end-of-block code */
            if (build(&s->lencode, s->lengths, s->nlen, 1) || build(&s->distcode, s->lengths + s->nlen, s->ndist, 1))
                goto bad;
            s->state = S_CODES;
            break;
        }
        case S_CODES: {
            sym = decode(&s->lencode, s->bits, s->nbits, &used);
            if (sym == -1)
                goto more;
            if (sym < 0)
                goto bad;
            if (sym < 256) {
                drop(s, used);
                if (put(s, (uint8_t)sym))
                    goto stopped;
                break;
            }
            if (sym == 256) {
                drop(s, used);
                end_block(s);
                break;
            }
            uint32_t code = (uint32_t)sym - 257;
            if (code >= 29)
                goto bad;
            uint32_t nextra = (code < 8 || code == 28) ? 0 : (code >> 2) - 1;
            if (s->nbits < used + nextra)
                goto more;
            uint32_t base = code < 8 ? code + 3 : code == 28 ? 258 : ((4u + (code & 3)) << nextra) + 3;
            s->len = base + peek(s, used, nextra);
            drop(s, used + nextra);
            s->state = S_DIST;
            break;
        }
        case S_DIST: {
            sym = decode(&s->distcode, s->bits, s->nbits, &used);
            if (sym == -1)
                goto more;
            if (sym < 0 || sym >= 30)
                goto bad;
            uint32_t code = (uint32_t)sym;
            s->extra = code < 4 ? 0 : (code >> 1) - 1;
            s->dist = code < 4 ? code + 1 : ((2u + (code & 1)) << s->extra) + 1;
            drop(s, used);
            s->state = S_DIST_EXTRA;
            break;
        }
        case S_DIST_EXTRA:
            if (s->nbits < s->extra)
                goto more;
            s->dist += peek(s, 0, s->extra);
            drop(s, s->extra);
            if (s->dist > s->have)
                goto bad;
            s->state = S_COPY;
            break;
        case S_COPY:
            while (s->len) {
                if (put(s, s->window[(s->pos - s->dist) & (STUB_INFLATE_WINDOW - 1)]))
                    goto stopped;
                s->len--;
            }
            s->state = S_CODES;
            break;
        case S_CHECK:
            if (s->idx < 4) {
                if (s->nbits < 8)
                    goto more;
                s->check = s->check << 8 | peek(s, 0, 8);
                drop(s, 8);
                s->idx++;
                break;
            }
            if (flush(s))
                goto stopped;
            if (s->check != (s->adler_b << 16 | s->adler_a))
                goto bad;
            s->state = S_DONE;
            break;
        default: /* S_DONE */
            if (s->nbits || in < end) {
                s->result = STUB_INFLATE_TRAILING;
                s->state = S_FAILED;
                return s->result;
            }
            return STUB_INFLATE_DONE;
        }
    }
more:
    if (flush(s))
        goto stopped;
    return STUB_INFLATE_MORE;
bad:
    s->result = STUB_INFLATE_BAD_DATA;
    s->state = S_FAILED;
    return s->result;
stopped:
    s->result = STUB_INFLATE_STOPPED;
    s->state = S_FAILED;
    return s->result;
}
