// The formatter: literal runs straight from the format, each conversion as one field built
// in field_buffer, everything through console_write.
#include "console.h"

#include "../hardware/hardware.h"

namespace {

// What one conversion asked for; gathered afresh behind every "%".
struct field_layout {
  int left_adjust;
  char pad_char;
  int32_t width;
};

[[noreturn]] void stop_with_fatal_error() {
  static_assert(sizeof("fatal error in lp_Print!") - 1 == 24);
  // No line end: nothing follows the message but the idle loop.
  console_write(0, "fatal error in lp_Print!", 24);
  idle_forever();
}

bool is_decimal_digit(char character) { return character >= '0' && character <= '9'; }

// Length of the bytes before the first stop byte (and before the first 0 byte), counted no
// further than one past FORMAT_FIELD_MAX: anything that long is refused whole anyway.
int32_t bounded_length(const char *text, char stop) {
  int32_t length = 0;
  while (length <= FORMAT_FIELD_MAX && text[length] != stop && text[length] != 0) {
    ++length;
  }
  return length;
}

// Reads the items behind a "%" in their fixed order and returns the address of the
// conversion letter (the byte after the last item taken, whatever it is).
const char *read_field_layout(const char *cursor, field_layout &layout) {
  layout = {0, ' ', 0};
  if (*cursor == 'l') {
    ++cursor;
  }
  if (*cursor == '-') {
    layout.left_adjust = 1;
    ++cursor;
  }
  if (*cursor == '0') {
    layout.pad_char = '0';
    ++cursor;
  }
  while (is_decimal_digit(*cursor)) {
    // Every width past FORMAT_FIELD_MAX ends in the fatal error, so the width stops growing
    // once it gets there: it stays below 2570 and the accumulation can never overflow,
    // which also sends widths of 2^31 and more to the fatal error.
    if (layout.width <= FORMAT_FIELD_MAX) {
      layout.width = layout.width * 10 + (*cursor - '0');
    }
    ++cursor;
  }
  if (*cursor == '.') {
    // The precision is read and has no effect.
    ++cursor;
    while (is_decimal_digit(*cursor)) {
      ++cursor;
    }
  }
  return cursor;
}

void send_number_field(char *field_buffer, uint32_t value, uint32_t base, int is_signed,
                       int upper_case, const field_layout &layout) {
  int negative = 0;
  if (is_signed && static_cast<int32_t>(value) < 0) {
    // Modulo 2^32, so 0x80000000 stays itself and reads as 2147483648 unsigned.
    value = 0u - value;
    negative = 1;
  }
  // An unpadded number is at most 33 bytes, so only the width can overflow the buffer.
  if (layout.width > FORMAT_FIELD_MAX) {
    stop_with_fatal_error();
  }
  const int32_t length =
      format_number(field_buffer, value, base, negative, layout.width,
                    layout.left_adjust, layout.pad_char, upper_case);
  console_write(0, field_buffer, length);
}

// Characters and strings: the text never cut, padded with spaces up to the width.
void send_text_field(char *field_buffer, const char *text, int32_t text_length,
                     const field_layout &layout) {
  const int32_t length = layout.width > text_length ? layout.width : text_length;
  if (length > FORMAT_FIELD_MAX) {
    stop_with_fatal_error();
  }
  const int32_t pad_length = length - text_length;
  char *out = field_buffer;
  if (!layout.left_adjust) {
    for (int32_t index = 0; index < pad_length; ++index) {
      *out++ = ' ';
    }
  }
  for (int32_t index = 0; index < text_length; ++index) {
    *out++ = text[index];
  }
  if (layout.left_adjust) {
    for (int32_t index = 0; index < pad_length; ++index) {
      *out++ = ' ';
    }
  }
  console_write(0, field_buffer, length);
}

}  // namespace

extern "C" void lp_Print(const char *format, const print_word *arguments) {
  char field_buffer[FORMAT_FIELD_MAX];
  const char *run = format;
  for (;;) {
    const int32_t run_length = bounded_length(run, '%');
    if (run_length > FORMAT_FIELD_MAX) {
      stop_with_fatal_error();
    }
    // Sent even when empty; console_write sends nothing for length 0.
    console_write(0, run, run_length);
    const char *percent = run + run_length;
    if (*percent == 0) {
      console_write(0, "", 1);
      return;
    }

    field_layout layout;
    const char *letter = read_field_layout(percent + 1, layout);
    switch (*letter) {
      case 'b':
        send_number_field(field_buffer, static_cast<uint32_t>(*arguments++), 2, 0, 0,
                          layout);
        break;
      case 'o':
      case 'O':
        send_number_field(field_buffer, static_cast<uint32_t>(*arguments++), 8, 0, 0,
                          layout);
        break;
      case 'd':
      case 'D':
        send_number_field(field_buffer, static_cast<uint32_t>(*arguments++), 10, 1, 0,
                          layout);
        break;
      case 'u':
      case 'U':
        send_number_field(field_buffer, static_cast<uint32_t>(*arguments++), 10, 0, 0,
                          layout);
        break;
      case 'x':
        send_number_field(field_buffer, static_cast<uint32_t>(*arguments++), 16, 0, 0,
                          layout);
        break;
      case 'X':
        send_number_field(field_buffer, static_cast<uint32_t>(*arguments++), 16, 0, 1,
                          layout);
        break;
      case 'c': {
        const char character = static_cast<char>(*arguments++);
        send_text_field(field_buffer, &character, 1, layout);
        break;
      }
      case 's': {
        const char *text = reinterpret_cast<const char *>(*arguments++);
        send_text_field(field_buffer, text, bounded_length(text, 0), layout);
        break;
      }
      case 0:
        // The format ended inside the conversion: nothing for it, and the empty run at
        // the 0 byte ends the format.
        run = letter;
        continue;
      default:
        // Outside the language: the letter by itself, no argument taken.
        console_write(0, letter, 1);
        break;
    }
    run = letter + 1;
  }
}
