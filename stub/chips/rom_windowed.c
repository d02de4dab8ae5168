/*
 * The ROM routines of the windowed-register chips (ESP32, ESP32-S2,
 * ESP32-S3), reached through the bridge of start_xtensa.S: MD5, the
 * inflater, the flash attach, and starting downloaded code. The ROM
 * addresses come from the chip's rom.ld.
 */
#include "stub_md5.h"
#include "stub_rom.h"

extern char MD5Init[], MD5Update[], MD5Final[], tinfl_decompress[], esp_rom_spiflash_attach[];

#define ADDR(p) ((uint32_t)(uintptr_t)(p))

void stub_md5_init(struct stub_md5 *ctx)
{
    stub_windowed_call(ADDR(MD5Init), ADDR(ctx), 0, 0, 0, 0);
}

void stub_md5_update(struct stub_md5 *ctx, const uint8_t *data, uint32_t len)
{
    stub_windowed_call(ADDR(MD5Update), ADDR(ctx), ADDR(data), len, 0, 0);
}

void stub_md5_final(uint8_t digest[16], struct stub_md5 *ctx)
{
    stub_windowed_call(ADDR(MD5Final), ADDR(digest), ADDR(ctx), 0, 0, 0);
}

int32_t stub_rom_tinfl(void *state, const uint8_t *in, uint32_t *in_size, uint8_t *out_start, uint8_t *out_next,
                       uint32_t *out_size, uint32_t flags)
{
    return (int32_t)stub_windowed_call7(ADDR(tinfl_decompress), ADDR(state), ADDR(in), ADDR(in_size),
                                        ADDR(out_start), ADDR(out_next), ADDR(out_size), flags);
}

void stub_rom_attach(uint32_t pins)
{
    stub_windowed_call(ADDR(esp_rom_spiflash_attach), pins, 0, 0, 0, 0);
}

void stub_windowed_entry(uint32_t entry)
{
    stub_windowed_call(entry, 0, 0, 0, 0, 0);
}
