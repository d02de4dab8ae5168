/* Memory of the ESP32-C3 as the second-stage boot loader maps it: constant
   data in the DROM window, code in the IROM window, data in DRAM and IRAM. */
ENTRY(_start)
MEMORY {
  drom : org = 0x3C000020, len = 0x100000
  irom : org = 0x42010020, len = 0x100000
  dram : org = 0x3FC88000, len = 0x20000
  iram : org = 0x4037C000, len = 0x4000
}
SECTIONS {
  .flash.rodata : ALIGN(16) { KEEP(*(.rodata_desc)) *(.rodata .rodata.* .srodata .srodata.*) . = ALIGN(4); } > drom
  .flash.text : ALIGN(4) { *(.text .text.*) } > irom
  .dram0.data : ALIGN(4) { *(.data .data.* .sdata .sdata.*) . = ALIGN(4); } > dram
  .dram0.bss (NOLOAD) : ALIGN(4) { *(.bss .bss.* .sbss .sbss.* COMMON) } > dram
  .iram0.text : ALIGN(4) { *(.iram1 .iram1.*) . = ALIGN(4); } > iram
}
