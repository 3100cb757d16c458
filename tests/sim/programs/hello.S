# Prints "Hi\n" and halts in a branch-to-self.
        .include "uart.inc"
        .set noreorder
        .text
        .globl _start
_start:
        li    $t0, 'H'
        putc  $t0
        li    $t0, 'i'
        putc  $t0
        li    $t0, '\n'
        putc  $t0
halt:   b     halt
        nop
