/* The halt: a branch to itself with an empty delay slot (the words 0x1000FFFF, 0x00000000),
 * which is also how the board simulator recognises that the loader has stopped. */
	.set	noreorder

	.section .text.idle_forever, "ax", @progbits
	.align	2
	.globl	idle_forever
	.type	idle_forever, @function
idle_forever:
1:	b	1b
	 nop
	.size	idle_forever, . - idle_forever
