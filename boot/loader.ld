/*
 * The loader's link layout: code (startup first), read-only strings, then the compressed
 * stream, which ends the image. The BSS, the boot stack and the decoder's workspace lie
 * above the image and take no bytes in it. The code knows the layout only through the
 * symbols defined here.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

LINK_BASE = 0x81800000;
LOAD_ADDRESS = 0x80060000;
BOOT_STACK_SIZE = 0x2000;
CACHE_LINE_SIZE = 32;

PHDRS
{
	image PT_LOAD FLAGS(5);		/* R+X: nothing in the image is written at run time */
}

SECTIONS
{
	. = LINK_BASE;

	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
	} :image

	.rodata : {
		*(.rodata .rodata.*)
	} :image

	/* The stream comes as one input section from the image tool, alignment 1, so it
	 * begins right after the last string. */
	.stream : {
		STREAM_START = .;
		KEEP(*(.stream))
		IMAGE_END = .;
	} :image

	/* Writable data would be lost: the loader never copies anything but the image, and
	 * the image is code and constants. Collected here only to be refused below. */
	.data : {
		__writable_data_start = .;
		*(.data .data.* .sdata .sdata.* .lit4 .lit8 .got)
		__writable_data_end = .;
	} :image

	/* The first 32-byte boundary at or after the image's end, so that startup's line-wise
	 * cache loop with its rounded-down, exclusive end still covers the last word copied. */
	BSS_START = ALIGN(IMAGE_END, CACHE_LINE_SIZE);
	/* Kept whole even where nothing refers to a cell yet, so the layout never shifts. */
	.bss BSS_START (NOLOAD) : {
		KEEP(*(.bss .bss.* .sbss .sbss.* COMMON .scommon))
	} :NONE
	BSS_END = BSS_START + 32;
	STACK_TOP = BSS_END + BOOT_STACK_SIZE;

	/DISCARD/ : {
		*(.comment)
		*(.note .note.*)
		*(.MIPS.abiflags)
		*(.MIPS.options)
		*(.reginfo)
		*(.pdr)
		*(.gnu.attributes)
		*(.eh_frame .eh_frame_hdr)
		*(.mdebug.*)
		*(.debug .debug_*)	/* the linked file is only read for its layout */
		*(.gcc_compiled_long32)
	}
}

ASSERT(startup == LINK_BASE, "startup must be the first instruction of the image")
ASSERT(__writable_data_end == __writable_data_start, "the image must hold no writable data")
ASSERT(SIZEOF(.bss) == BSS_END - BSS_START, "the BSS must be exactly the eight 32-bit cells")
ASSERT(BSS_START % CACHE_LINE_SIZE == 0, "BSS_START must be a multiple of 32")
/* RAM_END comes from the image tool (--defsym), one past the board's last RAM byte: the
 * loader refuses a stream whose workspace would not fit below it. */
ASSERT(DEFINED(RAM_END), "RAM_END, the end of the board's RAM, must be given to the link")
ASSERT(STACK_TOP < (DEFINED(RAM_END) ? RAM_END : 0),
       "the boot stack must lie below RAM_END, with room for the workspace above it")
ASSERT(BSS_START - LINK_BASE <= LINK_BASE - LOAD_ADDRESS,
       "the relocation span must not exceed 0x017A0000 bytes, the room below LINK_BASE")
