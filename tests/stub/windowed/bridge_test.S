/*
 * The windowed bridge of the Xtensa chip builds (stub/chips/start_xtensa.S:
 * the entry's window and PS set-up, stub_windowed_call7) on a windowed core,
 * QEMU's "sample_controller" on the "sim" machine (32 physical address
 * registers, so a deep call spills and restores every frame, the bridge's
 * too). A windowed routine standing in for a ROM routine takes seven
 * arguments (the seventh on the stack) and calls itself through CALLX8 to a
 * depth of 0 to 24; the test checks its result and that the call0 callee-
 * saved registers a12-a15 survive. The window vectors are the standard
 * overflow and underflow handlers. Exit status 0: passed; 1: a wrong
 * result; 2: a register clobbered.
 *
 * The lx106 assembler has no windowed instructions: they are written as
 * their encodings (ENTRY: BRI12 op0 6 n 3; RETW: CALLX format m 2 n 1;
 * S32E / L32E: RRI4 op0 0 op1 9 op2 4 / 0, offset (imm / 4 + 16); RFWO / RFWU:
 * RFE group r 3 s 4 / 5; WSR: op1 3 op2 1).
 */
#include "xtensa_windowed.h"

    .macro W_ENTRY_A1 frame
    .byte 0x36, ((((\frame) / 8) & 0xF) << 4) | 1, (((\frame) / 8) >> 4) & 0xFF
    .endm
    .macro W_RETW
    .byte 0x90, 0x00, 0x00
    .endm
    .macro W_CALLX8 as
    .byte 0xE0, (\as), 0x00
    .endm
    /* s32e at, as, imm (imm -64..-4) */
    .macro W_S32E at, as, imm
    .byte ((\at) << 4), ((((\imm) / 4 + 16) & 0xF) << 4) | (\as), 0x49
    .endm
    .macro W_L32E at, as, imm
    .byte ((\at) << 4), ((((\imm) / 4 + 16) & 0xF) << 4) | (\as), 0x09
    .endm
    .macro W_RFWO
    .byte 0x00, 0x34, 0x00
    .endm
    .macro W_RFWU
    .byte 0x00, 0x35, 0x00
    .endm

    .section .reset, "ax"
    .global _reset
_reset:
    j 1f
    .align 4
2:  .word window_vectors
    .word stub_entry
1:  l32r a2, 2b
    WIN_WSR 2, 231 /* VECBASE */
    rsync
    l32r a0, 2b + 4
    jx a0

    .section .vectors, "ax"
    .align 4
    .global window_vectors
window_vectors:
    /* WindowOverflow4 */
    W_S32E 0, 5, -16
    W_S32E 1, 5, -12
    W_S32E 2, 5, -8
    W_S32E 3, 5, -4
    W_RFWO
    .org window_vectors + 0x40
    W_L32E 0, 5, -16
    W_L32E 1, 5, -12
    W_L32E 2, 5, -8
    W_L32E 3, 5, -4
    W_RFWU
    .org window_vectors + 0x80
    W_S32E 0, 9, -16
    W_L32E 0, 1, -12
    W_S32E 1, 9, -12
    W_S32E 2, 9, -8
    W_S32E 3, 9, -4
    W_S32E 4, 0, -32
    W_S32E 5, 0, -28
    W_S32E 6, 0, -24
    W_S32E 7, 0, -20
    W_RFWO
    .org window_vectors + 0xC0
    W_L32E 1, 9, -12
    W_L32E 0, 9, -16
    W_L32E 7, 1, -12
    W_L32E 2, 9, -8
    W_L32E 4, 7, -32
    W_L32E 3, 9, -4
    W_L32E 5, 7, -28
    W_L32E 6, 7, -24
    W_L32E 7, 7, -20
    W_RFWU
    .org window_vectors + 0x100
    W_S32E 0, 13, -16
    W_L32E 0, 1, -12
    W_S32E 1, 13, -12
    W_S32E 2, 13, -8
    W_S32E 3, 13, -4
    W_S32E 4, 0, -48
    W_S32E 5, 0, -44
    W_S32E 6, 0, -40
    W_S32E 7, 0, -36
    W_S32E 8, 0, -32
    W_S32E 9, 0, -28
    W_S32E 10, 0, -24
    W_S32E 11, 0, -20
    W_RFWO
    .org window_vectors + 0x140
    W_L32E 1, 13, -12
    W_L32E 0, 13, -16
    W_L32E 11, 1, -12
    W_L32E 2, 13, -8
    W_L32E 4, 11, -48
    W_L32E 8, 11, -32
    W_L32E 3, 13, -4
    W_L32E 5, 11, -44
    W_L32E 6, 11, -40
    W_L32E 7, 11, -36
    W_L32E 9, 11, -28
    W_L32E 10, 11, -24
    W_L32E 11, 11, -20
    W_RFWU
    .org window_vectors + 0x400

    .text
    .align 4
rom_fn_lit:
    .word rom_fn
    .align 4
rom_fn:
    W_ENTRY_A1 48
    bnez a2, 1f
    mov a8, a3
    add a8, a8, a8
    add a8, a8, a4
    add a8, a8, a8
    add a8, a8, a5
    add a8, a8, a8
    add a8, a8, a6
    add a8, a8, a8
    add a8, a8, a7
    add a8, a8, a8
    l32i a9, a1, 48
    add a2, a8, a9
    W_RETW
1:  addi a10, a2, -1
    mov a11, a3
    mov a12, a4
    mov a13, a5
    mov a14, a6
    mov a15, a7
    l32i a9, a1, 48
    s32i a9, a1, 0
    l32r a8, rom_fn_lit
    W_CALLX8 8
    addi a2, a10, 1
    W_RETW

    .align 4
main_lits:
    .word rom_fn
    .global stub_chip_main
stub_chip_main:
    movi a12, 0
    movi a13, 0x234
    movi a14, 0x345
    movi a15, 0x456
1:  addi a1, a1, -16
    movi a8, 6
    s32i a8, a1, 0
    movi a8, 7
    s32i a8, a1, 4
    l32r a2, main_lits
    mov a3, a12
    movi a4, 2
    movi a5, 3
    movi a6, 4
    movi a7, 5
    call0 stub_windowed_call7
    addi a1, a1, 16
    /* depth + 2*32 + 3*16 + 4*8 + 5*4 + 6*2 + 7 */
    movi a3, 1
    movi a8, 183
    add a8, a8, a12
    bne a2, a8, fail
    movi a3, 2
    movi a8, 0x234
    bne a13, a8, fail
    movi a8, 0x345
    bne a14, a8, fail
    movi a8, 0x456
    bne a15, a8, fail
    addi a12, a12, 1
    movi a8, 25
    blt a12, a8, 1b
    movi a3, 0
fail:
    movi a2, 1
    simcall
3:  j 3b
