/*
 * The ESP8266 ROM routines the stub calls: same calling convention (call0),
 * but out of a CALL0's reach from the stub's RAM (the ROM is a megabyte
 * away), so each is called through a register. The ROM addresses come from
 * the chip's rom.ld.
 */
#include "stub_md5.h"
#include "stub_rom.h"

void MD5Init(struct stub_md5 *ctx);
void MD5Update(struct stub_md5 *ctx, const uint8_t *data, uint32_t len);
void MD5Final(uint8_t digest[16], struct stub_md5 *ctx);
void software_reset(void);

/* Each routine's address is put in a register out of the compiler's sight,
 * so that the call is a CALLX0. */
#define FAR(fn, name)            \
    __typeof__(&fn) name = &fn; \
    __asm__("" : "+r"(name))

void stub_md5_init(struct stub_md5 *ctx)
{
    FAR(MD5Init, init);
    init(ctx);
}

void stub_md5_update(struct stub_md5 *ctx, const uint8_t *data, uint32_t len)
{
    FAR(MD5Update, update);
    update(ctx, data, len);
}

void stub_md5_final(uint8_t digest[16], struct stub_md5 *ctx)
{
    FAR(MD5Final, final);
    final(digest, ctx);
}

void stub_rom_reset(void)
{
    FAR(software_reset, reset);
    reset();
}
