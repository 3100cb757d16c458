#pragma once
// A second, independent reading of the format language, written for the fuzz target only:
// it splits a format into its pieces and renders what should reach the UART, so that the
// target can compare lp_Print's output byte for byte.

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace format_model {

inline constexpr size_t FIELD_MAX = 256;
inline constexpr std::string_view FATAL_MESSAGE = "fatal error in lp_Print!";

struct piece {
  enum kind_type {
    run,          // literal bytes straight from the format, possibly none
    conversion,   // one of the letters that take an argument word
    other_letter, // printed by itself, takes nothing
    unfinished,   // the format ended inside a conversion
  } kind;
  std::string_view text;  // the run's bytes, or the one letter
  bool left_adjust = false;
  char pad_char = ' ';
  uint64_t width = 0;  // saturates far above FIELD_MAX instead of wrapping
};

// The pieces of format (which holds no 0 byte), in order.
std::vector<piece> split_format(std::string_view format);

// One argument word as the conversion that takes it reads it.
struct argument {
  uint32_t word = 0;  // numbers and "c"
  std::string text;   // "s": the bytes before the string's 0 byte
};

struct rendering {
  std::string uart;  // the bytes on the line, a carriage return behind each line feed
  bool fatal = false;
};

// What lp_Print should send for pieces with one argument per conversion, in order.
rendering render(const std::vector<piece> &pieces, const std::vector<argument> &arguments);

}  // namespace format_model
