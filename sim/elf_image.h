#pragma once
// Reads the loadable contents of a 32-bit big-endian MIPS ELF executable.

#include <cstdint>
#include <span>
#include <vector>

namespace boardsim {

struct LoadSegment {
  uint32_t physical_address;  // p_paddr, as written in the file
  std::vector<uint8_t> bytes; // file bytes, then zeros up to p_memsz
};

struct ElfImage {
  uint32_t entry;
  std::vector<LoadSegment> segments;
};

// Throws std::runtime_error naming what is wrong with the file.
ElfImage parse_elf(std::span<const uint8_t> file);

}  // namespace boardsim
