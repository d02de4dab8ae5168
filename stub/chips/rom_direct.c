/*
 * The ROM routines of the ESP32-C3, whose ROM uses the stub's own calling
 * convention: only the flash attach needs a wrapper (its second argument);
 * MD5 and tinfl_decompress are bound by name in the chip's rom.ld.
 */
#include "stub_rom.h"

void esp_rom_spiflash_attach(uint32_t ishspi, int legacy);

void stub_rom_attach(uint32_t pins)
{
    esp_rom_spiflash_attach(pins, 0);
}
