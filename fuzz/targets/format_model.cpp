/*
 * Computes the bytes that a format and its arguments should put on the UART, using growing strings
 * instead of a fixed field buffer. split_format cuts the format into pieces without looking at
 * arguments; render then walks the pieces in order, taking one argument per conversion and
 * building its field as number_field or text_field. Output passes through send, which applies the
 * console's line-end and end-marker rules. An overlong run or field ends the rendering early, with
 * the output so far kept and the fatal flag set.
 */
#include "format_model.h"

#include <algorithm>
#include <stdexcept>

namespace format_model {

namespace {

constexpr std::string_view ARGUMENT_LETTERS = "bcdDoOsuUxX";
// Clamping here keeps width * 10 + 9 far below 2^64, so a width such as 4294967297 stays huge
// instead of wrapping to 1.
constexpr uint64_t WIDTH_CEILING = uint64_t{1} << 40;

bool is_digit(char character) { return character >= '0' && character <= '9'; }

// What console_write puts on the line for one call.
void send(std::string &uart, std::string_view bytes) {
  // So "%c" with a 0 argument sends nothing, while "%2c" sends a space and the 0 byte.
  if (bytes.size() == 1 && bytes[0] == 0) {
    return;  // the end marker
  }
  for (char byte : bytes) {
    uart.push_back(byte);
    if (byte == '\n') {
      uart.push_back('\r');
    }
  }
}

std::string digits_of(uint32_t value, uint32_t base, bool upper_case) {
  std::string digits;
  do {
    const uint32_t digit = value % base;
    digits.insert(digits.begin(), static_cast<char>(
                                      digit < 10 ? '0' + digit
                                                 : (upper_case ? 'A' : 'a') + (digit - 10)));
    value /= base;
  } while (value != 0);
  return digits;
}

std::string number_field(const piece &conversion, uint32_t word) {
  uint32_t base = 10;
  bool negative = false;
  switch (conversion.text[0]) {
    case 'b': base = 2; break;
    case 'o': case 'O': base = 8; break;
    case 'x': case 'X': base = 16; break;
    case 'd': case 'D':
      negative = static_cast<int32_t>(word) < 0;
      if (negative) {
        // Unsigned negation is defined for 0x80000000 too: it stays itself and prints as
        // 2147483648 behind the sign.
        word = 0u - word;
      }
      break;
    default: break;
  }
  const std::string digits = digits_of(word, base, conversion.text[0] == 'X');
  const size_t natural = digits.size() + (negative ? 1 : 0);
  // The comparison keeps the unsigned subtraction from wrapping. For -42 in width 5, natural is 3
  // and pad 2, giving "-42  ", "-0042" or "  -42".
  const size_t pad = conversion.width > natural ? conversion.width - natural : 0;
  const std::string sign = negative ? "-" : "";
  if (conversion.left_adjust) {
    return sign + digits + std::string(pad, ' ');
  }
  if (conversion.pad_char == '0') {
    return sign + std::string(pad, '0') + digits;
  }
  return std::string(pad, ' ') + sign + digits;
}

std::string text_field(const piece &conversion, std::string_view text) {
  // pad_char has no effect on text: "%05s" still pads with spaces.
  const size_t pad = conversion.width > text.size() ? conversion.width - text.size() : 0;
  if (conversion.left_adjust) {
    return std::string(text) + std::string(pad, ' ');
  }
  return std::string(pad, ' ') + std::string(text);
}

}  // namespace

std::vector<piece> split_format(std::string_view format) {
  std::vector<piece> pieces;
  size_t position = 0;
  for (;;) {
    const size_t stop = std::min(format.find('%', position), format.size());
    // Pushed even when empty, so "%d" gives an empty run, the conversion and another empty run.
    pieces.push_back({piece::run, format.substr(position, stop - position)});
    if (stop == format.size()) {
      return pieces;
    }
    position = stop + 1;
    piece conversion{piece::conversion, {}};
    auto at = [&](char expected) {
      return position < format.size() && format[position] == expected;
    };
    // Each flag is taken once and in this order. In "%0-5d" the '-' comes too late and becomes the
    // letter, leaving "5d" as literal text.
    if (at('l')) ++position;
    if (at('-')) { conversion.left_adjust = true; ++position; }
    if (at('0')) { conversion.pad_char = '0'; ++position; }
    while (position < format.size() && is_digit(format[position])) {
      conversion.width =
          std::min(conversion.width * 10 + static_cast<uint64_t>(format[position] - '0'),
                   WIDTH_CEILING);
      ++position;
    }
    if (at('.')) {
      ++position;
      while (position < format.size() && is_digit(format[position])) ++position;
    }
    if (position == format.size()) {
      pieces.push_back({piece::unfinished, {}});
      continue;  // the empty run at the end follows
    }
    conversion.text = format.substr(position, 1);
    // "%%" lands here as well: it prints one '%' and uses no argument.
    if (ARGUMENT_LETTERS.find(format[position]) == std::string_view::npos) {
      conversion.kind = piece::other_letter;
    }
    pieces.push_back(conversion);
    ++position;
  }
}

rendering render(const std::vector<piece> &pieces, const std::vector<argument> &arguments) {
  rendering result;
  auto next = arguments.begin();
  auto fatal = [&] {
    send(result.uart, FATAL_MESSAGE);
    result.fatal = true;
  };
  for (const piece &item : pieces) {
    switch (item.kind) {
      case piece::run:
        if (item.text.size() > FIELD_MAX) {
          fatal();
          return result;
        }
        send(result.uart, item.text);
        break;
      case piece::other_letter:
        send(result.uart, item.text);
        break;
      case piece::unfinished:
        break;
      case piece::conversion: {
        // Too few arguments is a mistake in the call, not an outcome to model; surplus ones are
        // ignored.
        if (next == arguments.end()) {
          throw std::logic_error("format model: fewer arguments than conversions");
        }
        const argument &word = *next++;
        const bool is_text = item.text[0] == 's' || item.text[0] == 'c';
        const std::string text =
            item.text[0] == 's' ? word.text : std::string(1, static_cast<char>(word.word));
        // Numbers without pad are at most 33 bytes, so only the width can make them too long.
        const uint64_t length = std::max<uint64_t>(item.width, is_text ? text.size() : 0);
        // Tested before the field is built, because padding up to WIDTH_CEILING would need a
        // string of 2^40 bytes.
        if (length > FIELD_MAX) {
          fatal();
          return result;
        }
        send(result.uart, is_text ? text_field(item, text) : number_field(item, word.word));
        break;
      }
    }
  }
  return result;
}

}  // namespace format_model
