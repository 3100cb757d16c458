# About 500 million instructions in a tight loop, with watched instructions before and
# after it, then a halt: the simulator's hooks must not slow the loop down.
        .set noreorder
        .text
        .globl _start
_start:
        mtc0  $zero, $13
        lui   $t0, 0x0320               # 0x03200000 iterations of 10 instructions
loop:   addiu $t1, $t1, 1
        addiu $t2, $t2, 3
        xor   $t3, $t1, $t2
        addu  $t4, $t3, $t1
        sll   $t5, $t4, 2
        srl   $t6, $t5, 1
        or    $t7, $t6, $t1
        addiu $t0, $t0, -1
        bnez  $t0, loop
        nop
        cache 0x15, 0($t1)
        sync
halt:   b     halt
        nop
