/* The sample kernel: linked at the load address, entered at its first byte. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
	. = 0x80060000;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
	}
	ASSERT(_start == 0x80060000, "the sample kernel must start at its first byte")

	/DISCARD/ : {
		*(.data .data.* .bss .bss.* .sbss .sdata)
		*(.comment .note .note.* .MIPS.abiflags .MIPS.options .reginfo .pdr .gnu.attributes)
	}
}
