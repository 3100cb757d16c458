// The boot sequence: banner, stream header, decompression, hand-off. Runs once, at
// LINK_BASE, on the stack that startup set; ends in the kernel or in halt_system.
#include "../console/console.h"
#include "boot.h"
#include "image_layout.h"

extern "C" [[noreturn]] void boot_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  // Kept first thing, for the kernel only.
  const boot_args args = {a0, a1, a2, a3};

  console_print("\n\nBrevane kernel loader for AR7XXX/AR9XXX\n");
  console_print("Unpacks the LZMA-compressed kernel and starts it\n");

  kernel_load_address = LOAD_ADDRESS;
  payload_cursor = STREAM_START;
  payload_remaining = static_cast<uint32_t>(IMAGE_END - STREAM_START);

  const stream_header header = read_stream_header();
  // A byte whose workspace would run past the board's RAM is as damaged as one of 225 or
  // more: the decoder would store beyond RAM_END.
  const uint32_t workspace_base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(STACK_TOP));
  const uint32_t ram_end = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(RAM_END));
  if (!properties_fit_ram(header.properties[0], workspace_base, ram_end)) {
    console_print("Incorrect LZMA stream properties!\n");
    halt_system();
  }
  // A size outside the room below LINK_BASE would unpack over the running loader.
  if (!kernel_size_valid(kernel_size, header.size_high)) {
    console_print("Incorrect kernel size!\n");
    halt_system();
  }
  split_properties(header.properties[0], &decoder_state);

  console_print("Decompressing kernel... ");
  decompress_kernel();
  hand_off_kernel(args);
}
