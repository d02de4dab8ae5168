/*
 * The few ROM routines a chip build of the flasher stub calls, under names of
 * its own. Where the ROM uses the stub's calling convention (ESP8266: call0,
 * ESP32-C3: ilp32) the chip's linker script points these names straight at
 * the ROM; where it does not (ESP32, ESP32-S2, ESP32-S3: windowed registers)
 * rom_windowed.c reaches the ROM through the assembly bridge.
 */
#ifndef TOVIK_STUB_ROM_H
#define TOVIK_STUB_ROM_H

#include <stdint.h>

/* tinfl_decompress: the ROM's streaming zlib decoder (miniz). */
enum {
    TINFL_FLAG_PARSE_ZLIB_HEADER = 1,
    TINFL_FLAG_HAS_MORE_INPUT = 2,
    TINFL_FLAG_COMPUTE_ADLER32 = 8,
    TINFL_STATUS_DONE = 0,
    TINFL_STATUS_NEEDS_MORE_INPUT = 1,
    TINFL_STATUS_HAS_MORE_OUTPUT = 2,
    TINFL_LZ_DICT_SIZE = 32768,
    /* sizeof(tinfl_decompressor) with the ROM's 32-bit bit buffer is 10992
     * bytes; the state gets a little more. */
    TINFL_STATE_BYTES = 11264
};
int32_t stub_rom_tinfl(void *state, const uint8_t *in, uint32_t *in_size, uint8_t *out_start, uint8_t *out_next,
                       uint32_t *out_size, uint32_t flags);

/* esp_rom_spiflash_attach(pins, false). */
void stub_rom_attach(uint32_t pins);
/* software_reset(): does not return. */
void stub_rom_reset(void);

/* Windowed-register chips: calls `fn` as a windowed function (CALLX8) with up
 * to seven word arguments; the bridge in start_xtensa.S. */
uint32_t stub_windowed_call(uint32_t fn, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5);
uint32_t stub_windowed_call7(uint32_t fn, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                             uint32_t a6, uint32_t a7);
/* Starts downloaded code as a windowed function. */
void stub_windowed_entry(uint32_t entry);

#endif
