#pragma once
// The content of never-written RAM: a cheap hash of the physical word address, with no
// zero byte, so that clears, gaps and stray writes all show.

#include <cstddef>
#include <cstdint>

namespace boardsim {

inline uint32_t pattern_word(uint32_t word_index) {
  uint32_t x = word_index * 0x9E3779B1u + 0x7F4A7C15u;
  x ^= x >> 15;
  x *= 0x85EBCA77u;
  x ^= x >> 13;
  x *= 0xC2B2AE3Du;
  x ^= x >> 16;
  for (int shift = 0; shift < 32; shift += 8)
    if (((x >> shift) & 0xFF) == 0) x |= 0xA5u << shift;
  return x;
}

// Big-endian, like the CPU's view of the word.
inline uint8_t pattern_at(uint32_t physical) {
  return static_cast<uint8_t>(pattern_word(physical / 4) >> (24 - 8 * (physical % 4)));
}

inline void fill_pattern(uint8_t *ram, size_t size) {
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const uint32_t w = pattern_word(static_cast<uint32_t>(i / 4));
    ram[i] = static_cast<uint8_t>(w >> 24);
    ram[i + 1] = static_cast<uint8_t>(w >> 16);
    ram[i + 2] = static_cast<uint8_t>(w >> 8);
    ram[i + 3] = static_cast<uint8_t>(w);
  }
}

}  // namespace boardsim
