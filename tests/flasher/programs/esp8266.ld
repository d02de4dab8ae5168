/* Memory of the ESP8266 as its ROM loads it: DRAM, IRAM and the flash-mapped
   IROM window at 0x40200000 (the application's flash code starts 64 KB in). */
ENTRY(call_user_start)
MEMORY {
  dram0 : org = 0x3FFE8000, len = 0x14000
  iram1 : org = 0x40100000, len = 0x8000
  irom0 : org = 0x40210000, len = 0x5C000
}
SECTIONS {
  .data : ALIGN(4) { *(.data .data.*) . = ALIGN(4); } > dram0
  .rodata : ALIGN(4) { *(.rodata .rodata.*) . = ALIGN(4); } > dram0
  .bss (NOLOAD) : ALIGN(4) { *(.bss .bss.* COMMON) } > dram0
  .text : ALIGN(4) { *(.literal .text .literal.* .text.*) } > iram1
  .irom0.text : ALIGN(4) { *(.irom0.literal .irom0.text) } > irom0
}
