#pragma once
// Boot flow: the contract between the assembly entry and the C++ routines.

#include <stdint.h>

extern "C" {

// The image's first instruction (boot/startup.S): prepares the processor, moves the image
// to LINK_BASE, clears the BSS, sets the stack and jumps to boot_main with a0..a3 untouched.
[[noreturn]] void startup();

// The main routine, entered by a jump from startup with the previous stage's a0..a3.
[[noreturn]] void boot_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
}
