/*
 * The image's first instruction. Entered at the load address with the previous stage's
 * a0..a3, which are never written here. No stack and no memory of its own until the
 * jump: registers t0..t5 and ra only. Every branch up to the final jump is relative, so
 * this runs wherever the image was loaded; the link addresses below are data.
 */
#define CP0_COUNT	$9
#define CP0_COMPARE	$11
#define CP0_STATUS	$12
#define CP0_CAUSE	$13
#define CP0_CONFIG	$16
#define CP0_WATCHLO	$18
#define CP0_WATCHHI	$19

	.set	noreorder
	.set	mips32r2

	.section .text.entry, "ax", @progbits
	.align	2
	.globl	startup
	.type	startup, @function
startup:
	/* No watchpoint, no pending software interrupt. */
	mtc0	$zero, CP0_WATCHLO
	mtc0	$zero, CP0_WATCHHI
	mtc0	$zero, CP0_CAUSE

	/* CU0 on; user mode, ERL, EXL and IE off, all in one write. */
	mfc0	$t0, CP0_STATUS
	li	$t1, 0x1000001f
	or	$t0, $t0, $t1
	xori	$t0, $t0, 0x1f
	mtc0	$t0, CP0_STATUS
	ehb				/* the new Status holds before Config changes */

	/* KSEG0 cacheable write-back, so that the copy below goes through the cache. */
	mfc0	$t0, CP0_CONFIG
	li	$t1, 3
	ins	$t0, $t1, 0, 3
	mtc0	$t0, CP0_CONFIG

	/* Timer quiet. */
	mtc0	$zero, CP0_COUNT
	mtc0	$zero, CP0_COMPARE
	ehb				/* all CP0 writes take effect before we go on */

	/* Where are we? ra := run-time address of 1:, t0 := relocation_delta. */
	bal	1f
	 nop
1:	la	$t1, 1b
	subu	$t0, $ra, $t1
	beqz	$t0, 5f			/* already at LINK_BASE: nothing to move */
	 nop

	/* Copy the image and the alignment gap up to LINK_BASE, a word at a time. */
	la	$t1, LINK_BASE		/* destination */
	addu	$t2, $t1, $t0		/* source: where we run */
	la	$t3, BSS_START
2:	lw	$t4, 0($t2)
	addiu	$t2, $t2, 4
	sw	$t4, 0($t1)
	addiu	$t1, $t1, 4
	sltu	$t5, $t1, $t3
	bnez	$t5, 2b
	 nop

	/* The copy is data in the D-cache: write it back and drop any stale I-cache lines. */
	la	$t1, LINK_BASE
	la	$t3, BSS_START
	ins	$t1, $zero, 0, 5	/* round both ends down to a 32-byte line */
	ins	$t3, $zero, 0, 5
	b	4f
	 nop
3:	cache	0x15, 0($t1)		/* Hit_Writeback_Inv_D */
	cache	0x10, 0($t1)		/* Hit_Invalidate_I */
	addiu	$t1, $t1, 32
4:	bne	$t1, $t3, 3b
	 nop
	sync				/* the write-backs reach memory before we fetch from it */

	/* Clear the BSS: the eight static cells. */
5:	la	$t1, BSS_START
	la	$t3, BSS_END
6:	sw	$zero, 0($t1)
	addiu	$t1, $t1, 4
	bne	$t1, $t3, 6b
	 nop

	/* Stack below the four-word argument area at its top. */
	la	$sp, STACK_TOP - 16

	/* The first absolute transfer: into the copy at LINK_BASE, a0..a3 untouched. */
	la	$t9, boot_main
	jr	$t9
	 nop
	.size	startup, . - startup
