#pragma once
// How the CPU's unmapped windows reach physical memory.

#include <cstdint>
#include <optional>

namespace boardsim {

inline constexpr uint32_t KSEG0_BASE = 0x80000000;
inline constexpr uint32_t KSEG1_BASE = 0xA0000000;
inline constexpr uint32_t KSEG2_BASE = 0xC0000000;
inline constexpr uint32_t WINDOW_MASK = 0x1FFFFFFF;

// KSEG0 and KSEG1 addresses drop their window bits; an address below 0x20000000 is taken as
// physical already. Anything else (KUSEG above 512 MiB, KSEG2/3) has no fixed mapping.
inline std::optional<uint32_t> to_physical(uint32_t address) {
  if (address >= KSEG0_BASE && address < KSEG2_BASE) return address & WINDOW_MASK;
  if (address <= WINDOW_MASK) return address;
  return std::nullopt;
}

inline bool in_unmapped_window(uint32_t address) {
  return address >= KSEG0_BASE && address < KSEG2_BASE;
}

}  // namespace boardsim
