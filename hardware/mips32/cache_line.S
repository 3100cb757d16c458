/* Hit cache operations on the one line that holds an address. */
	.set	noreorder
	.set	mips32r2

	.section .text.writeback_invalidate_dcache_line, "ax", @progbits
	.align	2
	.globl	writeback_invalidate_dcache_line
	.type	writeback_invalidate_dcache_line, @function
writeback_invalidate_dcache_line:	/* a0 = address */
	cache	0x15, 0($a0)		/* Hit_Writeback_Inv_D */
	jr	$ra
	 nop
	.size	writeback_invalidate_dcache_line, . - writeback_invalidate_dcache_line

	.section .text.invalidate_icache_line, "ax", @progbits
	.align	2
	.globl	invalidate_icache_line
	.type	invalidate_icache_line, @function
invalidate_icache_line:			/* a0 = address */
	cache	0x10, 0($a0)		/* Hit_Invalidate_I */
	jr	$ra
	 nop
	.size	invalidate_icache_line, . - invalidate_icache_line
