# The flasher stub built for each chip class with the chip cross compilers,
# and the image records (stub/images/stub_image.h) generated from the ELF
# files: the library tovik_stub_images, which the link embeds.
#
# Expects TOVIK_STUB_CORE_DIR-relative `core_paths` (the core's sources) and
# the TOVIK_*_GCC programs found by the caller.

set(chips_dir ${CMAKE_CURRENT_SOURCE_DIR}/chips)
set(stub_out ${CMAKE_CURRENT_BINARY_DIR}/chips)
file(MAKE_DIRECTORY ${stub_out})

set(TOVIK_STUB_CHIP_FLAGS
  -std=c11 -Os -g -flto -ffreestanding -nostdlib -ffunction-sections -fdata-sections
  -Wall -Wextra -Wpedantic -Wshadow -Werror
  -Wl,--gc-sections -Wl,--fatal-warnings
  CACHE INTERNAL "")
set(TOVIK_STUB_XTENSA_FLAGS -mtext-section-literals -Wl,--no-relax CACHE INTERNAL "")
set(TOVIK_STUB_RISCV_FLAGS -march=rv32imc -mabi=ilp32 -mno-relax -msmall-data-limit=0 -Wl,--no-relax CACHE INTERNAL "")

# Everything a chip build reads, for the rebuild dependencies.
file(GLOB stub_chip_inputs CONFIGURE_DEPENDS
  ${chips_dir}/*.c ${chips_dir}/*.h ${chips_dir}/*.S ${chips_dir}/*.ld
  ${chips_dir}/*/*.h ${chips_dir}/*/*.ld
  ${CMAKE_CURRENT_SOURCE_DIR}/core/*.c ${CMAKE_CURRENT_SOURCE_DIR}/core/*.h)

set(core_protocol ${core_paths})
list(FILTER core_protocol EXCLUDE REGEX "stub_(inflate|md5)\\.c$")
set(core_inflate ${CMAKE_CURRENT_SOURCE_DIR}/core/stub_inflate.c)
set(core_md5 ${CMAKE_CURRENT_SOURCE_DIR}/core/stub_md5.c)
list(TRANSFORM TOVIK_STUB_CHIP_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE core_libc)
set(chip_common ${chips_dir}/chip_main.c ${chips_dir}/uart.c ${chips_dir}/spi_flash.c
  ${chips_dir}/memory_access.c ${chips_dir}/chip_exits.c ${core_libc} ${core_protocol})
set(rom_inflater ${chips_dir}/rom_inflate.c)

# tovik_stub_chip(<chip> ARCH xtensa|riscv SOURCES ... DEFINES ... [FLAGS ...])
# builds ${stub_out}/stub_<chip>.elf (and its .map).
function(tovik_stub_chip chip)
  cmake_parse_arguments(C "" "ARCH" "SOURCES;DEFINES;FLAGS" ${ARGN})
  set(elf ${stub_out}/stub_${chip}.elf)
  if(C_ARCH STREQUAL "xtensa")
    set(cc ${TOVIK_XTENSA_GCC})
    set(arch_flags ${TOVIK_STUB_XTENSA_FLAGS})
  else()
    set(cc ${TOVIK_RISCV_GCC})
    set(arch_flags ${TOVIK_STUB_RISCV_FLAGS})
  endif()
  list(TRANSFORM C_DEFINES PREPEND -D)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${cc} ${TOVIK_STUB_CHIP_FLAGS} ${arch_flags} ${C_FLAGS} ${C_DEFINES}
      -I${CMAKE_CURRENT_SOURCE_DIR}/core -I${chips_dir} -I${chips_dir}/${chip}
      -L${chips_dir}/${chip} -L${chips_dir} -T chip.ld
      -Wl,-Map=${elf}.map -Wl,--print-memory-usage
      -o ${elf} ${C_SOURCES} -lgcc
    DEPENDS ${stub_chip_inputs}
    COMMENT "Building the flasher stub for ${chip}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY TOVIK_STUB_ELFS ${elf})
endfunction()

# Frame buffers per chip (STUB_FRAMES, 16416 bytes each): as many as the
# chip's buffer area holds beside the core, the inflater and the stack (the
# README's memory table), up to six. More than two take the code that answers
# blocks while others wait (about 550 bytes).
set(frames_esp8266 2)
set(frames_esp32 4)
set(frames_esp32s2 3)
set(frames_esp32s3beta 2)
set(frames_esp32c3 6)
set(frames_esp32c6beta 6)

# Call0 Xtensa, own inflater (the ROM has none), the ROM's MD5.
tovik_stub_chip(esp8266 ARCH xtensa
  SOURCES ${chips_dir}/start_xtensa.S ${chip_common} ${chips_dir}/rom_call0.c ${core_inflate}
  DEFINES STUB_CORE_EXTERNAL_MD5 STUB_FRAMES=${frames_esp8266})
# The other chips fill the room before their entry with functions (their
# text_low.ld), which takes the linker's non-contiguous placement.
set(fill_before_entry -Wl,--enable-non-contiguous-regions)
# The ESP32's text room (6304 bytes) holds the code that answers ahead only
# when compiled for size beyond -Os: branch targets left unaligned (speed the
# line and the flash never miss) and the passes that grow this code turned
# off; it then takes about 6250 bytes.
set(TOVIK_STUB_ESP32_SIZE_FLAGS -Wa,--no-target-align -fno-caller-saves -fipa-pta -fno-move-loop-invariants
  -fno-tree-forwprop CACHE INTERNAL "")
set(size_flags_esp32 ${TOVIK_STUB_ESP32_SIZE_FLAGS})
# Windowed-register ROMs, reached through the bridge: the ROM's inflater and MD5.
foreach(chip esp32 esp32s2 esp32s3beta)
  tovik_stub_chip(${chip} ARCH xtensa
    SOURCES ${chips_dir}/start_xtensa.S ${chip_common} ${chips_dir}/rom_windowed.c ${rom_inflater}
    DEFINES STUB_WINDOWED STUB_CORE_EXTERNAL_MD5 STUB_CORE_EXTERNAL_INFLATE STUB_FRAMES=${frames_${chip}}
    FLAGS ${fill_before_entry} ${size_flags_${chip}})
endforeach()
tovik_stub_chip(esp32c3 ARCH riscv
  SOURCES ${chips_dir}/start_riscv.S ${chip_common} ${chips_dir}/rom_direct.c ${rom_inflater}
  DEFINES STUB_CORE_EXTERNAL_MD5 STUB_CORE_EXTERNAL_INFLATE STUB_FRAMES=${frames_esp32c3}
  FLAGS ${fill_before_entry})
# No ROM table is known for this chip: everything of its own.
tovik_stub_chip(esp32c6beta ARCH riscv
  SOURCES ${chips_dir}/start_riscv.S ${chip_common} ${core_inflate} ${core_md5}
  DEFINES STUB_FRAMES=${frames_esp32c6beta}
  FLAGS ${fill_before_entry})

# The records, one per chip class of the link (the S3 betas share an image).
add_library(tovik_stub_elf STATIC images/stub_elf.cpp)
tovik_layer_includes(tovik_stub_elf stub)
target_link_libraries(tovik_stub_elf PUBLIC tovik_support)
add_executable(stub_image_gen images/stub_image_gen.cpp)
target_link_libraries(stub_image_gen PRIVATE tovik_stub_elf ZLIB::ZLIB)

set(TOVIK_STUB_IMAGE_CLASSES
  ESP8266ROM=esp8266 ESP32ROM=esp32 ESP32S2ROM=esp32s2 ESP32S3BETA2ROM=esp32s3beta
  ESP32S3BETA3ROM=esp32s3beta ESP32C3ROM=esp32c3 ESP32C6BETAROM=esp32c6beta
  CACHE INTERNAL "")
set(TOVIK_STUB_ELF_DIR ${stub_out} CACHE INTERNAL "")
set(gen_args)
foreach(pair ${TOVIK_STUB_IMAGE_CLASSES})
  string(REPLACE "=" ";" parts ${pair})
  list(GET parts 0 chip_class)
  list(GET parts 1 chip)
  list(APPEND gen_args ${chip_class}=${stub_out}/stub_${chip}.elf)
endforeach()
get_property(stub_elfs GLOBAL PROPERTY TOVIK_STUB_ELFS)
set(records_cpp ${CMAKE_CURRENT_BINARY_DIR}/images/stub_image_records.cpp)
add_custom_command(OUTPUT ${records_cpp}
  COMMAND stub_image_gen ${records_cpp} ${gen_args}
  DEPENDS stub_image_gen ${stub_elfs}
  COMMENT "Generating the stub image records"
  VERBATIM)
add_library(tovik_stub_images STATIC images/stub_image.cpp ${records_cpp})
tovik_layer_includes(tovik_stub_images stub)
