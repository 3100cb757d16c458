// The hand-off: the kernel's lines out of both caches, then a plain jump into it.
#include "../console/console.h"
#include "../hardware/hardware.h"
#include "boot.h"
#include "image_layout.h"

void hand_off_kernel(const boot_args &args) {
  console_print("done!\n");

  // One read each: the same entry serves the caches, the message and the jump.
  const uint32_t entry = kernel_load_address;
  const uint32_t size = kernel_size;

  // The decoder wrote the kernel through the data cache; the kernel runs through the
  // instruction cache. The hand-off contract puts no sync after the last line.
  sync_cache_range(entry, size);

  console_print("Starting kernel at %08x...\n\n", entry);

  // The stack pointer startup gave boot_main; the 16 bytes above are the argument area.
  const uint32_t stack_pointer =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(STACK_TOP)) - 16;
  jump_to_kernel(args.a0, args.a1, args.a2, args.a3, entry, stack_pointer);
}
