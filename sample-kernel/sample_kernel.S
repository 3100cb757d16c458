/*
 * A stand-in kernel: entered at its first byte, it prints the registers that a kernel
 * receives from the loader, then idles. It touches no memory but its own strings and
 * the UART, so the stack pointer it reports is exactly the one it was given.
 */
#define UART_BASE_HI	0xb802		/* UART_BASE 0xB8020000, uncached */
#define UART_THR	0x00
#define UART_LSR	0x14
#define UART_LSR_THRE	0x20

	.set	noreorder

	/* put_string of the label, then the register's eight hex digits */
	.macro	field label, reg
	la	$t3, \label
	jal	put_string
	 nop
	move	$t4, \reg
	jal	put_hex
	 nop
	.endm

	.section .text.entry, "ax", @progbits
	.align	2
	.globl	_start
_start:
	/* Keep the hand-off registers before anything else can change them. */
	move	$s0, $a0
	move	$s1, $a1
	move	$s2, $a2
	move	$s3, $a3
	move	$s4, $sp

	field	label_a0, $s0
	field	label_a1, $s1
	field	label_a2, $s2
	field	label_a3, $s3
	field	label_sp, $s4
	la	$t3, line_end
	jal	put_string
	 nop

	/* Done: idle on the spot. */
1:	b	1b
	 nop

	.text
/* put_char: t0 = character. Waits for THRE before and after its one 32-bit store.
 * Clobbers t1, t2. */
put_char:
	lui	$t1, UART_BASE_HI
1:	lw	$t2, UART_LSR($t1)
	andi	$t2, $t2, UART_LSR_THRE
	beqz	$t2, 1b
	 nop
	sw	$t0, UART_THR($t1)
2:	lw	$t2, UART_LSR($t1)
	andi	$t2, $t2, UART_LSR_THRE
	beqz	$t2, 2b
	 nop
	jr	$ra
	 nop

/* put_string: t3 = address of a NUL-terminated string. Clobbers t0..t3, s7. */
put_string:
	move	$s7, $ra
1:	lbu	$t0, 0($t3)
	beqz	$t0, 2f
	 nop
	jal	put_char
	 nop
	addiu	$t3, $t3, 1
	b	1b
	 nop
2:	jr	$s7
	 nop

/* put_hex: t4 = value, printed as eight lower-case hex digits. Clobbers t0..t2, t4, t5, s7. */
put_hex:
	move	$s7, $ra
	li	$t5, 8
1:	srl	$t0, $t4, 28		/* top nibble */
	sll	$t4, $t4, 4
	sltiu	$t1, $t0, 10
	bnez	$t1, 2f
	 addiu	$t0, $t0, '0'		/* delay slot: 0..9 become '0'..'9' */
	addiu	$t0, $t0, 'a' - '0' - 10
2:	jal	put_char
	 nop
	addiu	$t5, $t5, -1
	bnez	$t5, 1b
	 nop
	jr	$s7
	 nop

	.section .rodata.str, "a", @progbits
label_a0:	.asciz	"sample kernel: a0="
label_a1:	.asciz	" a1="
label_a2:	.asciz	" a2="
label_a3:	.asciz	" a3="
label_sp:	.asciz	" sp="
line_end:	.asciz	"\r\n"
