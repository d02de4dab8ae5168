/*
 * MD5 (RFC 1321) for the flasher stub: the digest of a flash region and of
 * the data a streamed read sends.
 *
 * The context layout and the argument order are those of the MD5 routines
 * in the ESP8266 / ESP32-family ROMs (MD5Init, MD5Update, MD5Final), so a chip
 * build that defines STUB_CORE_EXTERNAL_MD5 can leave stub_md5.c out and
 * point these three names at the ROM's routines in its linker script.
 */
#ifndef TOVIK_STUB_MD5_H
#define TOVIK_STUB_MD5_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct stub_md5 {
    uint32_t buf[4];
    uint32_t bits[2];
    uint8_t in[64];
};

void stub_md5_init(struct stub_md5 *ctx);
void stub_md5_update(struct stub_md5 *ctx, const uint8_t *data, uint32_t len);
void stub_md5_final(uint8_t digest[16], struct stub_md5 *ctx);

#ifdef __cplusplus
}
#endif

#endif
