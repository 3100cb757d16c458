#pragma once
// The few MIPS32 instruction words that the simulator watches for.

#include <cstdint>

namespace boardsim::instruction {

inline constexpr uint32_t BRANCH_TO_SELF = 0x1000FFFF;  // b . (beq $0, $0, -1)
inline constexpr uint32_t NOP = 0x00000000;

inline bool is_cache(uint32_t word) { return (word >> 26) == 0x2F; }
// sync, with any stype
inline bool is_sync(uint32_t word) { return (word & 0xFFFFF83F) == 0x0000000F; }
// mtc0 rt, rd, sel
inline bool is_mtc0(uint32_t word) { return (word & 0xFFE007F8) == 0x40800000; }

inline uint32_t rs(uint32_t word) { return (word >> 21) & 0x1F; }
inline uint32_t rt(uint32_t word) { return (word >> 16) & 0x1F; }
inline uint32_t rd(uint32_t word) { return (word >> 11) & 0x1F; }
inline uint32_t select(uint32_t word) { return word & 0x7; }
inline int32_t immediate(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }

inline bool is_watched(uint32_t word) {
  return is_cache(word) || is_sync(word) || is_mtc0(word) || word == BRANCH_TO_SELF;
}

// Encoders for the simulator's own snippets.
inline constexpr uint32_t mfc0(uint32_t rt, uint32_t rd, uint32_t sel = 0) {
  return 0x40000000 | rt << 16 | rd << 11 | sel;
}
inline constexpr uint32_t mtc0(uint32_t rt, uint32_t rd, uint32_t sel = 0) {
  return 0x40800000 | rt << 16 | rd << 11 | sel;
}
inline constexpr uint32_t EHB = 0x000000C0;

}  // namespace boardsim::instruction
