/* ESP32 ROM routines the stub calls through the windowed bridge, from the
 * ROM symbol table esp32.rom.ld [S]. */
MD5Init = 0x4005da7c;
MD5Update = 0x4005da9c;
MD5Final = 0x4005db1c;
tinfl_decompress = 0x4005ef30;
esp_rom_spiflash_attach = 0x40062a6c;
