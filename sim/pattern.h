#pragma once
// The content of never-written RAM: a cheap hash of the physical address, never zero, so
// that clears, gaps and stray writes all show.

#include <cstddef>
#include <cstdint>

namespace boardsim {

inline uint8_t pattern_at(uint32_t physical) {
  uint32_t x = physical * 0x9E3779B1u;
  x ^= x >> 15;
  x *= 0x85EBCA77u;
  x ^= x >> 13;
  const uint8_t byte = static_cast<uint8_t>(x >> 24);
  return byte != 0 ? byte : 0xA5;
}

inline void fill_pattern(uint8_t *ram, size_t size) {
  for (size_t i = 0; i < size; ++i) ram[i] = pattern_at(static_cast<uint32_t>(i));
}

}  // namespace boardsim
