#pragma once
// Runs lzma_decode_kernel the way the loader does, but in exact-size heap blocks so that
// AddressSanitizer sees any read past the input, with a canary after the output and a
// guard after the probability workspace.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test {

inline constexpr uint8_t OUTPUT_FILL = 0xA5;      // the output area before decoding
inline constexpr uint8_t OUTPUT_CANARY = 0x5A;    // the byte right after the output area
inline constexpr uint32_t WORKSPACE_FILL = 0xDEADBEEF;
inline constexpr uint32_t WORKSPACE_GUARD_WORDS = 64;

struct decode_outcome {
  bool success = false;
  std::vector<uint8_t> output;      // the output area after the call
  bool canary_intact = false;       // nothing written past the output limit
  bool guard_intact = false;        // nothing written past the counters
  bool counters_initialised = false;  // every one of the counters holds an 11-bit probability
};

struct decode_setup {
  uint32_t lc = 3;
  uint32_t lp = 0;
  uint32_t pb = 2;
};

// Decodes the first input_length bytes of coded into output_limit bytes.
decode_outcome run_decoder(const std::vector<uint8_t> &coded, std::size_t input_length,
                           uint32_t output_limit, const decode_setup &setup);

inline decode_outcome run_decoder(const std::vector<uint8_t> &coded, uint32_t output_limit,
                                  const decode_setup &setup) {
  return run_decoder(coded, coded.size(), output_limit, setup);
}

}  // namespace test
