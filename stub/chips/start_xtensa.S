/*
 * Start code of the Xtensa chip builds, and (windowed-register chips only)
 * the bridge from the stub's call0 code to the ROM's windowed routines.
 *
 * At the entry the ROM has jumped or called here; nothing is known of its
 * stack or interrupt state. The start masks every interrupt (INTENABLE 0),
 * takes the stub's own stack, and on the windowed chips forgets the ROM's
 * register windows (WINDOWSTART = only the current window) and sets PS so
 * that window overflows are handled by the ROM's vectors while a ROM routine
 * runs (WOE 1, EXCM 0). The stub never returns to the ROM.
 *
 * Bridge: the call0 code calls
 *     stub_windowed_call7(fn, a1, a2, a3, a4, a5, a6, a7)
 * (fn in a2, a1-a5 in a3-a7, a6 and a7 on its stack) and the bridge makes a
 * CALLX8: the callee's a2-a7 are the bridge's a10-a15, the seventh word goes
 * at the bridge's sp + 0, and the callee's `entry` builds its frame below the
 * bridge's sp. Should the ROM routine nest deep enough to spill the bridge's
 * window, the overflow handler stores its a0-a3 below the callee's sp and its
 * a4-a7 32 bytes below the stack pointer it finds at [sp - 12]; the bridge
 * puts there a pointer to 16 bytes of its own frame, so the spill and the
 * underflow that restores it stay inside the frame. The callee overwrites
 * a8-a15 (call0 saves a12-a15 across calls; they are kept in the frame).
 *
 * Bridge frame (64 bytes): [0] seventh argument, [16, 32) spill area for
 * a4-a7, [32] a0, [36-48] a12-a15; [64], [68] the caller's stack arguments.
 */
#include "xtensa_windowed.h"

    .section .entry.text, "ax"
    .global stub_entry
    .type stub_entry, @function
    .align 4
stub_entry:
    j       1f
    .align 4
2:  .word   _stub_stack_top
    .word   stub_chip_main
    .word   STUB_WINDOWED_PS
1:  movi    a2, 0
    wsr     a2, intenable
    rsync
    l32r    a1, 2b
#ifdef STUB_WINDOWED
    WIN_RSR 2, SR_WINDOWBASE
    movi    a3, 1
    ssl     a2
    sll     a3, a3
    WIN_WSR 3, SR_WINDOWSTART
    l32r    a2, 2b + 8
    wsr     a2, ps
    rsync
#endif
    l32r    a0, 2b + 4
    callx0  a0
3:  j       3b
    .size stub_entry, . - stub_entry

#ifdef STUB_WINDOWED
    .text
    .global stub_windowed_call
    .global stub_windowed_call7
    .type stub_windowed_call, @function
    .type stub_windowed_call7, @function
    .align 4
stub_windowed_call:
stub_windowed_call7:
    addi    a1, a1, -64
    s32i    a0, a1, 32
    s32i    a12, a1, 36
    s32i    a13, a1, 40
    s32i    a14, a1, 44
    s32i    a15, a1, 48
    l32i    a8, a1, 68
    s32i    a8, a1, 0
    addi    a9, a1, 48
    addi    a8, a1, -16
    s32i    a9, a8, 4
    mov     a10, a3
    mov     a11, a4
    mov     a12, a5
    mov     a13, a6
    mov     a14, a7
    l32i    a15, a1, 64
    WIN_CALLX8 2
    mov     a2, a10
    l32i    a0, a1, 32
    l32i    a12, a1, 36
    l32i    a13, a1, 40
    l32i    a14, a1, 44
    l32i    a15, a1, 48
    addi    a1, a1, 64
    ret
    .size stub_windowed_call, . - stub_windowed_call
#endif
