/* ESP8266 ROM routines the stub calls (call0, through rom_call0.c), from the
 * ROM symbol table eagle.rom.addr.v6.ld [S]. */
MD5Init = 0x40009818;
MD5Update = 0x40009834;
MD5Final = 0x40009900;
software_reset = 0x4000264c;
