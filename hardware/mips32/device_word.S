/* Device register access: exactly one 32-bit load or store per call. Written in assembly
 * so that no compiler can widen, split, merge or drop the access. */
	.set	noreorder

	.section .text.read_device_word, "ax", @progbits
	.align	2
	.globl	read_device_word
	.type	read_device_word, @function
read_device_word:			/* a0 = address; returns the word in v0 */
	lw	$v0, 0($a0)
	jr	$ra
	 nop
	.size	read_device_word, . - read_device_word

	.section .text.write_device_word, "ax", @progbits
	.align	2
	.globl	write_device_word
	.type	write_device_word, @function
write_device_word:			/* a0 = address, a1 = value */
	sw	$a1, 0($a0)
	jr	$ra
	 nop
	.size	write_device_word, . - write_device_word
