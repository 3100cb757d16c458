#pragma once
// LZMA streams made at test time by the SDK's own encoder, and sample data to feed it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test {

struct encoder_settings {
  uint32_t lc = 3;
  uint32_t lp = 0;
  uint32_t pb = 2;
  uint32_t dictionary_size = 1u << 20;
  bool end_marker = false;
  int level = 5;
};

// The range-coded data only: what follows the 13-byte header, what the decoder takes.
std::vector<uint8_t> sdk_encode(const std::vector<uint8_t> &data, const encoder_settings &settings);

// Deterministic data with what a kernel has: text, code-like words, noise, zero runs. It
// ends in a long run, so the stream's last symbol is a long match.
std::vector<uint8_t> kernel_like_data(std::size_t size, uint32_t seed);

// Incompressible bytes.
std::vector<uint8_t> random_data(std::size_t size, uint32_t seed);

}  // namespace test
