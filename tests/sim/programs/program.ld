/* The test programs: one loadable segment, linked at PROGRAM_BASE (set with --defsym). */
ENTRY(_start)
SECTIONS
{
  . = PROGRAM_BASE;
  .text : { *(.text) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.gnu.attributes) *(.data) *(.bss) }
}
