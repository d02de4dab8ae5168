/* ESP32-S3 ROM routines the stub calls through the windowed bridge, from the
 * production ESP32-S3's ROM symbol table esp32s3.rom.ld [S; ? for the betas]. */
MD5Init = 0x40001c5c;
MD5Update = 0x40001c68;
MD5Final = 0x40001c74;
tinfl_decompress = 0x40000828;
esp_rom_spiflash_attach = 0x40000aec;
