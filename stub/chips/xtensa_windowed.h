/*
 * The few windowed-register instructions the Xtensa start code needs,
 * written as their encodings: the ESP8266 toolchain's assembler knows only
 * its own core, which has no register windows. Registers are given by
 * number (2 for a2). Encodings from the Xtensa instruction formats (RRR with
 * op0 0): RSR op1 3 op2 0, WSR op1 3 op2 1, CALLX8 m 3 n 2.
 * Special registers: WINDOWBASE 72, WINDOWSTART 73.
 */
#ifndef TOVIK_STUB_XTENSA_WINDOWED_H
#define TOVIK_STUB_XTENSA_WINDOWED_H

#define SR_WINDOWBASE 72
#define SR_WINDOWSTART 73

/* PS: WOE (window overflow exceptions on), UM, INTLEVEL 3; EXCM 0. */
#define STUB_WINDOWED_PS 0x00040023

/* clang-format off */
    .macro WIN_RSR at, sr
    .byte ((\at) << 4), (\sr), 0x03
    .endm

    .macro WIN_WSR at, sr
    .byte ((\at) << 4), (\sr), 0x13
    .endm

    .macro WIN_CALLX8 as
    .byte 0xE0, (\as), 0x00
    .endm
/* clang-format on */

#endif
