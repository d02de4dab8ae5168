/* ESP32-S2 ROM routines the stub calls through the windowed bridge, from the
 * ROM symbol table esp32s2.rom.ld [S]. */
MD5Init = 0x4000526c;
MD5Update = 0x4000528c;
MD5Final = 0x4000530c;
tinfl_decompress = 0x40003000;
esp_rom_spiflash_attach = 0x40017004;
