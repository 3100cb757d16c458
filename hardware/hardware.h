#pragma once
// The thin layer through which the loader touches the machine, and the only one that does:
// device registers, cache lines, the idle loop and the jump into the kernel. Target builds
// link the real instructions (hardware/mips32/); host unit tests link fakes instead.

#include <stdint.h>

extern "C" {

// One 32-bit load from a device register. Every call reaches the device: the address is
// in the uncached KSEG1 window and the load is never merged with an earlier one.
uint32_t read_device_word(uint32_t address);

// One 32-bit store to a device register, issued in program order.
void write_device_word(uint32_t address, uint32_t value);

// Hit_Writeback_Inv_D (cache op 0x15): write the data-cache line holding address back to
// memory if it is dirty, then invalidate it.
void writeback_invalidate_dcache_line(uint32_t address);

// Hit_Invalidate_I (cache op 0x10): invalidate the instruction-cache line holding address.
void invalidate_icache_line(uint32_t address);

// Spins on the spot forever doing nothing: how every failure of the loader ends.
[[noreturn]] void idle_forever();

// The hand-off: a0..a3 as given, sp := stack_pointer, then a plain register jump (no link)
// to entry. a0..a3 come first so that they already sit in the right registers.
[[noreturn]] void jump_to_kernel(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                 uint32_t entry, uint32_t stack_pointer);
}
