/* ESP32-C3 ROM routines the stub calls (ilp32, bound directly), from the ROM
 * symbol table esp32c3.rom.ld [S]. */
MD5Init = 0x40000614;
MD5Update = 0x40000618;
MD5Final = 0x4000061c;
tinfl_decompress = 0x400000f4;
esp_rom_spiflash_attach = 0x40000164;
stub_md5_init = MD5Init;
stub_md5_update = MD5Update;
stub_md5_final = MD5Final;
stub_rom_tinfl = tinfl_decompress;
