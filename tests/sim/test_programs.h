#pragma once
// The programs that the simulator tests run: the assembled ones under SIM_PROGRAM_DIR and
// small ones encoded word by word.

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace boardsim::test {

inline constexpr uint32_t LOAD = 0x80060000;

inline std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// NAME.elf or NAME.bin, assembled from programs/NAME.S.
inline std::string program_path(const std::string &file) { return std::string(SIM_PROGRAM_DIR) + "/" + file; }
inline std::vector<uint8_t> program(const std::string &file) { return read_file(program_path(file)); }

// Big-endian instruction words.
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : list)
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  return bytes;
}

inline uint32_t word_at(const std::vector<uint8_t> &bytes, size_t offset) {
  return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
         uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

// Encodings used by the hand-made programs.
inline constexpr uint32_t NOP = 0x00000000;
inline constexpr uint32_t HALT = 0x1000FFFF;                      // b .
inline constexpr uint32_t LUI_T0_UART = 0x3C08B802;               // lui t0, 0xB802
inline constexpr uint32_t LI_T1_A = 0x24090041;                   // li t1, 'A'
inline constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return 0x3C000000 | rt << 16 | imm; }
inline constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return 0x34000000 | rs << 21 | rt << 16 | imm; }
inline constexpr uint32_t lw(uint32_t rt, int16_t off, uint32_t base) { return 0x8C000000 | base << 21 | rt << 16 | static_cast<uint16_t>(off); }
inline constexpr uint32_t sw(uint32_t rt, int16_t off, uint32_t base) { return 0xAC000000 | base << 21 | rt << 16 | static_cast<uint16_t>(off); }
inline constexpr uint32_t jr(uint32_t rs) { return 0x00000008 | rs << 21; }

}  // namespace boardsim::test
