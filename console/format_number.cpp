// One numeric field, built in place: digits backwards, sign and pad behind them, then one
// reversal. No second buffer and no digit table.
#include "console.h"

namespace {

void reverse_in_place(char *buffer, int32_t last) {
  for (int32_t index = 0; index < last - index; ++index) {
    const char swapped = buffer[index];
    buffer[index] = buffer[last - index];
    buffer[last - index] = swapped;
  }
}

void fill(char *buffer, int32_t first, int32_t end, char character) {
  for (int32_t index = first; index < end; ++index) {
    buffer[index] = character;
  }
}

}  // namespace

extern "C" int32_t format_number(char *buffer, uint32_t value, uint32_t base, int negative,
                                 int32_t width, int left_adjust, char pad_char,
                                 int upper_case) {
  const char first_letter = upper_case ? 'A' : 'a';

  // Least significant digit first; at least one, so 0 gives "0".
  int32_t length = 0;
  do {
    // One divu yields both: the remainder is the digit, the quotient goes on.
    const uint32_t digit = value % base;
    value /= base;
    buffer[length++] = static_cast<char>(digit < 10 ? '0' + digit : first_letter + (digit - 10));
  } while (value != 0);

  if (negative) {
    buffer[length++] = '-';
  }

  // The field is never cut: a width at or below the natural length changes nothing.
  const int32_t field_length = width > length ? width : length;

  if (left_adjust) {
    // Spaces stay on the right; only the sign and digits are turned around.
    fill(buffer, length, field_length, ' ');
    reverse_in_place(buffer, length - 1);
  } else if (negative && pad_char == '0') {
    // Zeros go between the sign and the digits: the sign's place becomes a zero and the
    // sign moves to the far end, which the reversal brings to the front.
    fill(buffer, length - 1, field_length - 1, '0');
    buffer[field_length - 1] = '-';
    reverse_in_place(buffer, field_length - 1);
  } else {
    fill(buffer, length, field_length, pad_char);
    reverse_in_place(buffer, field_length - 1);
  }
  return field_length;
}
