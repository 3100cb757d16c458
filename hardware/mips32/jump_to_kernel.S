/* The hand-off to the kernel. a0..a3 arrive as the first four arguments and so already sit
 * where the kernel wants them; entry and the stack pointer are arguments 5 and 6, which the
 * o32 convention passes on the stack at 16(sp) and 20(sp). */
	.set	noreorder

	.section .text.jump_to_kernel, "ax", @progbits
	.align	2
	.globl	jump_to_kernel
	.type	jump_to_kernel, @function
jump_to_kernel:
	lw	$t9, 16($sp)		/* entry */
	lw	$sp, 20($sp)		/* the kernel's stack pointer; our frame is gone */
	/* jr, not jalr: the kernel gets no return address, there is nothing to come back to */
	jr	$t9
	 nop
	.size	jump_to_kernel, . - jump_to_kernel
