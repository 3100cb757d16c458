#pragma once
// Big-endian fields in byte buffers: the target's ELF files, read and written on a host of
// either byte order.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace image {

inline uint16_t get16(const std::vector<uint8_t> &bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) << 8 | bytes.at(offset + 1));
}

inline uint32_t get32(const std::vector<uint8_t> &bytes, std::size_t offset) {
  return uint32_t{get16(bytes, offset)} << 16 | get16(bytes, offset + 2);
}

inline void put16(std::vector<uint8_t> &bytes, std::size_t offset, uint32_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value >> 8);
  bytes.at(offset + 1) = static_cast<uint8_t>(value);
}

inline void put32(std::vector<uint8_t> &bytes, std::size_t offset, uint32_t value) {
  put16(bytes, offset, value >> 16);
  put16(bytes, offset + 2, value & 0xFFFF);
}

}  // namespace image
