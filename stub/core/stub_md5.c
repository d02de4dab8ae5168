/*
 * MD5 (RFC 1321), written small rather than fast: one loop over the 64 steps
 * with the round function chosen per step. The stub cannot link a C library
 * and must fit a few kilobytes, and a chip whose ROM has MD5 uses that instead
 * (see stub_md5.h), so no library version would serve here.
 */
#include "stub_md5.h"

/* Input bytes gather in the context's 64-byte buffer, and each full block is folded into four
   running words by transform. Finishing pads through the same update path, then writes those words
   out low byte first. All state lives in the context, so init must come first, and again before
   reuse after final, which leaves the padding mixed in. */
static const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

/* Rotation amounts: four per round, repeated through the round's 16 steps. */
static const uint8_t kShift[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

static void transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; i++) {
        uint32_t round = i >> 4;
        uint32_t f, g;
        if (round == 0) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (round == 1) {
            f = (d & b) | (~d & c);
            g = 5 * i + 1;
        } else if (round == 2) {
            f = b ^ c ^ d;
            g = 3 * i + 5;
        } else {
            f = c ^ (b | ~d);
            g = 7 * i;
        }
        /* The mask wraps the word index within the block: step 20 gives 5 * 20 + 1 = 101, so word
           5. Assembling it from bytes works at any alignment and byte order. */
        const uint8_t *w = block + 4 * (g & 15);
        uint32_t word = (uint32_t)w[0] | (uint32_t)w[1] << 8 | (uint32_t)w[2] << 16 | (uint32_t)w[3] << 24;
        uint32_t s = kShift[(round << 2) | (i & 3)];
        uint32_t sum = a + f + kSine[i] + word;
        a = d;
        d = c;
        c = b;
        /* Rotation amounts run from 4 to 23, so neither shift reaches the undefined 32. */
        b = b + ((sum << s) | (sum >> (32 - s)));
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void stub_md5_init(struct stub_md5 *ctx)
{
    ctx->buf[0] = 0x67452301;
    ctx->buf[1] = 0xefcdab89;
    ctx->buf[2] = 0x98badcfe;
    ctx->buf[3] = 0x10325476;
    ctx->bits[0] = 0;
    ctx->bits[1] = 0;
}

void stub_md5_update(struct stub_md5 *ctx, const uint8_t *data, uint32_t len)
{
    uint32_t used = (ctx->bits[0] >> 3) & 63;
    uint32_t low = ctx->bits[0] + (len << 3);
    /* A sum below the old value means the low word wrapped, so carry one. The three bits that len
       << 3 drops are added separately from len >> 29. */
    if (low < ctx->bits[0])
        ctx->bits[1]++;
    ctx->bits[0] = low;
    ctx->bits[1] += len >> 29;
    while (len--) {
        ctx->in[used++] = *data++;
        if (used == 64) {
            transform(ctx->buf, ctx->in);
            used = 0;
        }
    }
}

void stub_md5_final(uint8_t digest[16], struct stub_md5 *ctx)
{
    uint8_t length[8];
    /* Save the length before padding, because the padding updates advance the bit count too. */
    for (uint32_t i = 0; i < 8; i++)
        length[i] = (uint8_t)(ctx->bits[i >> 2] >> (8 * (i & 3)));
    static const uint8_t pad = 0x80;
    static const uint8_t zero = 0;
    stub_md5_update(ctx, &pad, 1);
    /* Stopping at 56 leaves room for the 8 length bytes. With 60 bytes pending, the marker and 3
       zeros finish that block and 56 more zeros start another. */
    while (((ctx->bits[0] >> 3) & 63) != 56)
        stub_md5_update(ctx, &zero, 1);
    stub_md5_update(ctx, length, 8);
    for (uint32_t i = 0; i < 16; i++)
        digest[i] = (uint8_t)(ctx->buf[i >> 2] >> (8 * (i & 3)));
}
