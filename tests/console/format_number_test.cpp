// format_number: every field is built into a buffer of exactly its expected size followed
// by canary bytes that must survive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"

namespace {

constexpr char CANARY = '\x5A';
constexpr size_t CANARY_BYTES = 8;

struct number_case {
  uint32_t value;
  uint32_t base;
  int negative;
  int32_t width;
  int left_adjust;
  char pad_char;
  int upper_case;
  std::string field;
};

// Builds into a buffer of exactly field.size() bytes (the caller's promise) and checks the
// field, the result and the untouched canaries after it.
void expect_field(const number_case &c) {
  SCOPED_TRACE(testing::Message() << "value " << c.value << " base " << c.base << " negative "
                                  << c.negative << " width " << c.width << " left "
                                  << c.left_adjust << " pad '" << c.pad_char << "' upper "
                                  << c.upper_case);
  // The whole buffer starts as canaries: the field "   5" takes the first 4 bytes and leaves the 8
  // at index 4 to 11 to be checked.
  std::vector<char> buffer(c.field.size() + CANARY_BYTES, CANARY);
  const int32_t length = format_number(buffer.data(), c.value, c.base, c.negative, c.width,
                                       c.left_adjust, c.pad_char, c.upper_case);
  // A wrong length ends only this helper, so the caller's loop still runs the remaining cases.
  ASSERT_EQ(length, static_cast<int32_t>(c.field.size()));
  EXPECT_EQ(std::string(buffer.data(), c.field.size()), c.field);
  // Even a terminating 0 byte after the field would fail here, because the caller provides room
  // for the field alone.
  EXPECT_EQ(std::string(buffer.data() + c.field.size(), CANARY_BYTES),
            std::string(CANARY_BYTES, CANARY));
}

// The eight cases give six distinct fields: with left_adjust set the pad character makes no
// difference, since zeros after the digits would turn 5 into 5000. Zero padding goes between sign
// and digits, as in "-005", while spaces go before the sign.
TEST(FormatNumber, SixLayoutsOfFiveAtWidthFour) {
  const std::vector<number_case> cases = {
      {5, 10, 0, 4, 0, ' ', 0, "   5"}, {5, 10, 0, 4, 0, '0', 0, "0005"},
      {5, 10, 0, 4, 1, ' ', 0, "5   "}, {5, 10, 0, 4, 1, '0', 0, "5   "},
      {5, 10, 1, 4, 0, ' ', 0, "  -5"}, {5, 10, 1, 4, 0, '0', 0, "-005"},
      {5, 10, 1, 4, 1, ' ', 0, "-5  "}, {5, 10, 1, 4, 1, '0', 0, "-5  "},
  };
  for (const number_case &c : cases) expect_field(c);
}

// Zero has to give one digit, not an empty field. All ones in base 2 gives the longest digit
// string, 32 characters, and upper_case changes letters only, so 255 in base 10 stays the same.
TEST(FormatNumber, ZeroAndAllOnesInEveryBase) {
  const std::vector<number_case> cases = {
      {0, 2, 0, 0, 0, ' ', 0, "0"},
      {0, 8, 0, 0, 0, ' ', 0, "0"},
      {0, 10, 0, 0, 0, ' ', 0, "0"},
      {0, 16, 0, 0, 0, ' ', 1, "0"},
      {0, 36, 0, 0, 0, ' ', 0, "0"},
      {0xFFFFFFFF, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
      {0xFFFFFFFF, 8, 0, 0, 0, ' ', 0, "37777777777"},
      {0xFFFFFFFF, 10, 0, 0, 0, ' ', 0, "4294967295"},
      {0xFFFFFFFF, 16, 0, 0, 0, ' ', 0, "ffffffff"},
      {0xFFFFFFFF, 16, 0, 0, 0, ' ', 1, "FFFFFFFF"},
      {0xFFFFFFFF, 36, 0, 0, 0, ' ', 0, "1z141z3"},
      {255, 2, 0, 0, 0, ' ', 0, "11111111"},
      {255, 8, 0, 0, 0, ' ', 0, "377"},
      {255, 10, 0, 0, 0, ' ', 1, "255"},
      {255, 16, 0, 0, 0, ' ', 0, "ff"},
      {255, 16, 0, 0, 0, ' ', 1, "FF"},
      {0xABCDEF, 16, 0, 0, 0, ' ', 0, "abcdef"},
      {35, 36, 0, 0, 0, ' ', 1, "Z"},
  };
  for (const number_case &c : cases) expect_field(c);
}

// The width is a minimum and counts the sign: 12345 with a sign at width 7 needs 6 characters and
// gets one zero. INT32_MIN has no positive counterpart in 32 bits, so it would expose code that
// negates the width.
TEST(FormatNumber, WidthNeverCutsAndNegativeWidthIsNone) {
  const std::vector<number_case> cases = {
      {5, 10, 1, 0, 0, ' ', 0, "-5"},
      {5, 10, 1, 1, 0, '0', 0, "-5"},
      {5, 10, 1, 2, 0, '0', 0, "-5"},
      {12345, 10, 0, 3, 0, ' ', 0, "12345"},
      {12345, 10, 1, 7, 0, '0', 0, "-012345"},
      {42, 10, 0, -5, 0, ' ', 0, "42"},
      {42, 10, 0, -5, 1, ' ', 0, "42"},
      {42, 10, 0, INT32_MIN, 0, '0', 0, "42"},
      {0x1234, 16, 0, 8, 1, '0', 0, "1234    "},
      {0x1234, 16, 0, 8, 0, '0', 0, "00001234"},
      {0x80060000, 16, 0, 8, 0, '0', 0, "80060000"},
  };
  for (const number_case &c : cases) expect_field(c);
}

// The value is an unsigned magnitude: 0x80000000 prints as 2147483648 and the flag alone adds the
// minus, even in front of 0.
TEST(FormatNumber, SignComesFromTheFlagNotTheValue) {
  const std::vector<number_case> cases = {
      {0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
      {0x80000000, 10, 1, 12, 0, '0', 0, "-02147483648"},
      {0x80000000, 10, 1, 12, 0, ' ', 0, " -2147483648"},
      {0x80000000, 10, 1, 12, 1, ' ', 0, "-2147483648 "},
      {0x80000000, 10, 0, 0, 0, ' ', 0, "2147483648"},
      {0, 10, 1, 0, 0, ' ', 0, "-0"},
      {0, 10, 1, 4, 0, '0', 0, "-000"},
      {0xFFFFFFFF, 2, 1, 0, 0, ' ', 0, "-" + std::string(32, '1')},
  };
  for (const number_case &c : cases) expect_field(c);
}

// A sign takes one of the 256 places, so a signed single digit leaves 254 for padding and an
// unsigned one 255.
TEST(FormatNumber, WidthOfTheWholeFieldBufferFillsItExactly) {
  const std::vector<number_case> cases = {
      {5, 10, 0, 256, 0, ' ', 0, std::string(255, ' ') + "5"},
      {5, 10, 0, 256, 0, '0', 0, std::string(255, '0') + "5"},
      {5, 10, 1, 256, 0, '0', 0, "-" + std::string(254, '0') + "5"},
      {5, 10, 1, 256, 1, '0', 0, "-5" + std::string(254, ' ')},
      {0xFFFFFFFF, 2, 0, 256, 1, ' ', 0, std::string(32, '1') + std::string(224, ' ')},
  };
  for (const number_case &c : cases) expect_field(c);
}

}  // namespace
