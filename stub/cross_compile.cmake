# Compiles every stub core file as the chip builds will (rv32imc for the
# RISC-V chips, lx106 for the ESP8266; freestanding, no C library), fails on
# any error or warning, and prints the size of each object.
#
#   cmake -DSOURCES=a.c,b.c -DOUT=dir -DRISCV_GCC=... -DRISCV_SIZE=...
#         -DXTENSA_GCC=... -DXTENSA_SIZE=... -P cross_compile.cmake
string(REPLACE "," ";" sources "${SOURCES}")
set(common -std=c11 -Wall -Wextra -Wpedantic -Wshadow -Werror -Os -ffreestanding -nostdlib)
set(riscv_flags -march=rv32imc -mabi=ilp32)
set(xtensa_flags -mlongcalls)

foreach(arch riscv xtensa)
  string(TOUPPER ${arch} ARCH)
  file(MAKE_DIRECTORY ${OUT}/${arch})
  set(objects)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    set(object ${OUT}/${arch}/${name}.o)
    execute_process(
      COMMAND ${${ARCH}_GCC} ${common} ${${arch}_flags} -c ${source} -o ${object}
      RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_VARIABLE output)
    if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
      message(FATAL_ERROR "${arch}: ${source} does not build cleanly:\n${output}${errors}")
    endif()
    list(APPEND objects ${object})
  endforeach()
  execute_process(COMMAND ${${ARCH}_SIZE} -t ${objects} OUTPUT_VARIABLE sizes RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${arch}: size failed")
  endif()
  message("${arch} objects:\n${sizes}")
endforeach()
