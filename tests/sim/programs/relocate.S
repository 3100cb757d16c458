# Goes through the boot flow's motions: loaded at 0x80060000 and linked for 0x81800000, it
# sets coprocessor 0, copies itself up, writes the copy back and invalidates it line by line,
# syncs, jumps to the copy, copies a small kernel down to 0x80060000 (over its own loaded
# image), does the same cache step over the kernel and jumps to it with a0..a3 untouched.
# The kernel prints "K\n" and halts.
        .include "uart.inc"
        .set noreorder
        .text
        .globl _start
_start:
        mtc0  $zero, $18                # WatchLo
        mtc0  $zero, $19                # WatchHi
        mtc0  $zero, $13                # Cause
        mfc0  $t0, $12
        li    $t1, 0x1000001F
        or    $t0, $t0, $t1
        xori  $t0, $t0, 0x1F
        mtc0  $t0, $12                  # Status: CU0 on, KSU/ERL/EXL/IE off
        ehb
        mfc0  $t0, $16
        ins   $t0, $zero, 0, 3
        ori   $t0, $t0, 3
        mtc0  $t0, $16                  # Config: K0 = 3
        mtc0  $zero, $9                 # Count
        li    $t0, 0x1234
        mtc0  $t0, $11                  # Compare (this core reads it back as 0)
        ehb

        bal   probe
        nop
probe:  la    $t1, probe
        subu  $t2, $ra, $t1             # run address - link address
        la    $t3, _start               # destination
        addu  $t4, $t3, $t2             # source
        la    $t5, _end
copy:   lw    $t6, 0($t4)
        sw    $t6, 0($t3)
        addiu $t4, $t4, 4
        addiu $t3, $t3, 4
        bne   $t3, $t5, copy
        nop

        la    $t3, _start
lines:  cache 0x15, 0($t3)
        cache 0x10, 0($t3)
        addiu $t3, $t3, 32
        bne   $t3, $t5, lines
        nop
        sync
        la    $t0, relocated
        jr    $t0
        nop

relocated:
        li    $t3, 0x80060000
        la    $t4, kernel_start
        la    $t5, kernel_end
unpack: lw    $t6, 0($t4)
        sw    $t6, 0($t3)
        addiu $t4, $t4, 4
        addiu $t3, $t3, 4
        bne   $t4, $t5, unpack
        nop
        li    $t3, 0x80060000
        addiu $t5, $t3, kernel_end - kernel_start
klines: cache 0x15, 0($t3)
        cache 0x10, 0($t3)
        addiu $t3, $t3, 32
        bne   $t3, $t5, klines
        nop
        li    $sp, 0x81CCE990
        li    $t9, 0x80060000
        jr    $t9
        nop

        .align 5
kernel_start:                           # position-independent: runs at 0x80060000
        li    $t0, 'K'
        putc  $t0
        li    $t0, '\n'
        putc  $t0
khalt:  b     khalt
        nop
        .align 5
kernel_end:
_end:
