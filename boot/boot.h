#pragma once
// Boot flow: the contract between the assembly entry and the C++ routines, and between
// the steps of boot_main.

#include <stdint.h>

#include "image_layout.h"

extern "C" {

// The image's first instruction (boot/startup.S): prepares the processor, moves the image
// to LINK_BASE, clears the BSS, sets the stack and jumps to boot_main with a0..a3 untouched.
[[noreturn]] void startup();

// The main routine, entered by a jump from startup with the previous stage's a0..a3.
[[noreturn]] void boot_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
}

// The previous stage's a0..a3, handed to the kernel bit for bit and never interpreted.
struct boot_args {
  uint32_t a0;
  uint32_t a1;
  uint32_t a2;
  uint32_t a3;
};

// --- The stream header -------------------------------------------------------------------

inline constexpr uint32_t STREAM_HEADER_SIZE = 13;
inline constexpr uint32_t LZMA_PROPERTIES_SIZE = 5;  // properties byte, dictionary size
inline constexpr uint32_t PROPS_LIMIT = 9 * 5 * 5;   // 225: lc < 9, lp < 5, pb < 5

// What the header read keeps besides kernel_size.
struct stream_header {
  uint8_t properties[LZMA_PROPERTIES_SIZE];  // only byte 0 is ever looked at
  uint32_t size_high;                        // high half of the decoded size
};

// Takes the next stream byte: one less remaining, cursor one on. Tests nothing.
uint32_t payload_next_byte();

// The 13 header bytes through payload_next_byte, in stream order; stores the low half of
// the decoded size in kernel_size.
stream_header read_stream_header();

inline constexpr bool properties_valid(uint32_t properties) { return properties < PROPS_LIMIT; }

// properties = (pb * 5 + lp) * 9 + lc, below PROPS_LIMIT.
inline void split_properties(uint32_t properties, lzma_decoder_state *state) {
  state->lc = properties % 9;
  state->lp = (properties % 45) / 9;
  state->pb = properties / 45;
}

// A kernel must hold at least one byte and fit below the running loader. The all-ones
// "size unknown" of streaming encoders fails the high-half test.
inline constexpr bool kernel_size_valid(uint32_t size_low, uint32_t size_high) {
  return size_high == 0 && size_low != 0 && size_low <= KERNEL_SIZE_MAX;
}

// --- Decompression -----------------------------------------------------------------------

// Counters the decoder works in: its fixed groups, then one literal coder per lc+lp context.
inline constexpr uint32_t lzma_probability_count(uint32_t lc, uint32_t lp) {
  return 1846 + (768u << (lc + lp));
}

// A properties byte below PROPS_LIMIT whose workspace, from workspace_base up, ends at or
// below ram_end. A damaged byte may ask for up to 12 MiB of counters, which the decoder
// would write past the end of RAM; summed in 64 bits so that no base and byte wrap around.
inline constexpr bool properties_fit_ram(uint32_t properties, uint32_t workspace_base,
                                         uint32_t ram_end) {
  if (!properties_valid(properties)) return false;
  const uint32_t lc = properties % 9, lp = (properties % 45) / 9;
  return uint64_t{workspace_base} + 4 * uint64_t{lzma_probability_count(lc, lp)} <= ram_end;
}

// The one call into the LZMA decoder: fills state->probabilities with its initial counters,
// then decodes input[0, input_length) into output[0, output_limit). True once the output is
// full or an end marker has been decoded; false on a data error, input used up included.
// Reads no input byte at or past input_length and writes no byte at or past output_limit.
bool lzma_decode_kernel(const lzma_decoder_state *state, const uint8_t *input,
                        uint32_t input_length, uint8_t *output, uint32_t output_limit);

// Unpacks the stream after its header into the kernel region, or ends in data_error_exit.
void decompress_kernel();

// --- Hand-off and failure ----------------------------------------------------------------

// Writes back and invalidates, D then I, every 32-byte line holding a byte of
// [start, start + size), ascending. size 0 covers no line; the range must not pass
// 0xFFFFFFFF.
void sync_cache_range(uint32_t start, uint32_t size);

// "done!", caches over the kernel, start message, jump with the saved arguments.
[[noreturn]] void hand_off_kernel(const boot_args &args);

// "\nSystem halted!\n", then nothing ever again.
[[noreturn]] void halt_system();

// "failed, data error!\n" on the decompression line, then halt_system.
[[noreturn]] void data_error_exit();
