/* The application description that an ESP32 application image carries at
 * the start of its first flash data segment (load address 0x3F400020): the
 * second-stage bootloader and the robot's console read the version from it.
 * 256 bytes, little-endian, laid out as the SDK's esp_app_desc_t. */
#ifndef SAMPLE_APP_DESC_H
#define SAMPLE_APP_DESC_H

#include <stdint.h>

#define SAMPLE_APP_DESC_MAGIC 0xABCD5432u

struct sample_app_desc {
    uint32_t magic_word;      /* SAMPLE_APP_DESC_MAGIC */
    uint32_t secure_version;  /* anti-rollback counter; 0 */
    uint32_t reserv1[2];
    char version[32];         /* offset 16: the application version, NUL-terminated */
    char project_name[32];    /* offset 48 */
    char time[16];            /* offset 80: build time */
    char date[16];            /* offset 96: build date */
    char sdk_ver[32];         /* offset 112: the SDK's version */
    uint8_t app_elf_sha256[32]; /* offset 144: the ELF's SHA-256, filled in by elf2image */
    uint32_t reserv2[20];
};

_Static_assert(sizeof(struct sample_app_desc) == 256, "the application description is 256 bytes");

#endif
