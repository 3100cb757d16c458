#pragma once
// Number formatting for messages and the map file.

#include <cstdint>
#include <cstdio>
#include <string>

namespace image {

// "0x" followed by at least `digits` upper-case hexadecimal digits.
inline std::string hex(uint64_t value, int digits = 8) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buffer;
}

// Decimal and hexadecimal together, for sizes in messages: "24772608 (0x017A0000)".
inline std::string size_text(uint64_t value) {
  return std::to_string(value) + " (" + hex(value) + ")";
}

}  // namespace image
