// lzma_decode_kernel on arbitrary streams. The input is a 13-byte stream header and the
// coded data after it: the properties byte gives lc, lp and pb, the low half of the size
// field the output limit (clamped to OUTPUT_LIMIT_MAX, and lc + lp to LC_PLUS_LP_MAX, to
// keep runs fast). The coded data,
// the probability workspace and the output each get exactly their size plus a poisoned
// canary, so AddressSanitizer reports the first access past any of them.
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boot/boot.h"
#include "canaried_array.h"

namespace {

// Holds every seed stream whole, and any kind of symbol or a match cut at the limit; larger
// outputs only slow the runs down.
constexpr uint32_t OUTPUT_LIMIT_MAX = 1u << 13;

// lc + lp of 9 to 12 only make the workspace larger (up to 12 MB), and filling that much
// slows the runs some fiftyfold; the literal coders are indexed alike for every lc and lp
// up to 8 and 4, which stay reachable.
constexpr uint32_t LC_PLUS_LP_MAX = 8;

// One workspace per lc + lp, each of exactly its size, kept from run to run: the decoder
// fills every counter itself at the start of each call, and a fresh allocation of up to
// 800 KB per run would cost more than most decodings.
canaried_array<uint32_t> &workspace_for(uint32_t lc, uint32_t lp) {
  static std::unique_ptr<canaried_array<uint32_t>> workspaces[LC_PLUS_LP_MAX + 1];
  std::unique_ptr<canaried_array<uint32_t>> &workspace = workspaces[lc + lp];
  if (!workspace) {
    workspace = std::make_unique<canaried_array<uint32_t>>(lzma_probability_count(lc, lp));
  }
  return *workspace;
}

[[noreturn]] void finding(const char *what) {
  std::fprintf(stderr, "lzma_decode_kernel fuzz finding: %s\n", what);
  std::abort();
}

uint32_t little_endian_word(const uint8_t *bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < STREAM_HEADER_SIZE || data[0] >= PROPS_LIMIT) {
    return 0;  // the loader halts before decoding such a stream
  }
  // Worked out here rather than with split_properties, so that both readings meet.
  const uint32_t properties = data[0];
  lzma_decoder_state state{properties % 9, properties / 9 % 5, properties / 45, nullptr};
  if (state.lc + state.lp > LC_PLUS_LP_MAX) {
    return 0;
  }

  const uint32_t size_low = little_endian_word(data + LZMA_PROPERTIES_SIZE);
  const uint32_t output_limit = size_low < OUTPUT_LIMIT_MAX ? size_low : OUTPUT_LIMIT_MAX;

  const size_t input_length = size - STREAM_HEADER_SIZE;
  canaried_array<uint8_t> input(input_length);
  if (input_length != 0) {
    std::memcpy(input.data(), data + STREAM_HEADER_SIZE, input_length);
  }
  canaried_array<uint32_t> &workspace = workspace_for(state.lc, state.lp);
  canaried_array<uint8_t> output(output_limit);
  state.probabilities = workspace.data();

  // Either result is fine; what matters is that the call comes back and stays inside.
  (void)lzma_decode_kernel(&state, input.data(), static_cast<uint32_t>(input_length),
                           output.data(), output_limit);

  if (!output.canary_intact()) {
    finding("a byte past the output limit was written");
  }
  if (!workspace.canary_intact()) {
    finding("a word past the probability workspace was written");
  }
  if (input_length != 0 &&
      std::memcmp(input.data(), data + STREAM_HEADER_SIZE, input_length) != 0) {
    finding("the coded input was changed");
  }
  return 0;
}
