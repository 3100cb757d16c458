// lp_Print and console_print as seen on the line: the text that reaches the fake UART.
// The format ends right before a guard page and the argument words too, so reading past
// the format's 0 byte or taking one word too many crashes the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "fake_hardware.h"
#include "guarded_memory.h"

namespace {

const std::string FATAL = "fatal error in lp_Print!";

// Format and words get a guard page each. With no words, place returns the guard address itself,
// so a conversion that takes even one word crashes the test.
std::string print(const std::string &format, const std::vector<print_word> &words = {}) {
  guarded_memory format_memory;
  guarded_memory word_memory;
  reset_fake_uart();
  lp_Print(format_memory.place_string(format), word_memory.place<print_word>(words));
  return fake_uart_text();
}

// Runs a format that must stop the system; returns what reached the line before the stop.
std::string print_until_stop(const std::string &format,
                             const std::vector<print_word> &words = {}) {
  guarded_memory format_memory;
  guarded_memory word_memory;
  reset_fake_uart();
  // The expectation does not end the function, so the text sent so far is returned and compared
  // even if no stop came.
  EXPECT_THROW(
      lp_Print(format_memory.place_string(format), word_memory.place<print_word>(words)),
      idle_forever_reached)
      << "format of " << format.size() << " bytes did not stop";
  return fake_uart_text();
}

// These overloads let the case tables write strings and signed numbers alike; unsigned words are
// listed directly.
print_word word(const char *text) { return to_print_word(text); }
print_word word(int32_t value) { return to_print_word(value); }

struct print_case {
  std::string format;
  std::vector<print_word> words;
  std::string output;
};

void expect_prints(const std::vector<print_case> &cases) {
  for (const print_case &c : cases) {
    SCOPED_TRACE("format \"" + c.format + "\"");
    guarded_memory format_memory;
    guarded_memory word_memory;
    reset_fake_uart();
    lp_Print(format_memory.place_string(c.format), word_memory.place(c.words));
    EXPECT_EQ(fake_uart_text(), c.output);
  }
}

// The width counts the sign, so -5 at "%05d" has three zeros, and '-' overrides '0'. The word
// 0x80000000 must print as -2147483648 although its magnitude does not fit a signed 32-bit
// integer.
TEST(LpPrint, NumericConversions) {
  expect_prints({
      {"%d", {word(-5)}, "-5"},
      {"%5d", {word(-5)}, "   -5"},
      {"%05d", {word(-5)}, "-0005"},
      {"%-5d", {word(-5)}, "-5   "},
      {"%-05d", {word(-5)}, "-5   "},
      {"%05d", {42}, "00042"},
      {"%-05d", {42}, "42   "},
      {"%d", {0x80000000u}, "-2147483648"},
      {"%D", {0xFFFFFFFFu}, "-1"},
      {"%u", {0xFFFFFFFFu}, "4294967295"},
      {"%U", {0xFFFFFFFFu}, "4294967295"},
      {"%o", {0xFFFFFFFFu}, "37777777777"},
      {"%O", {8}, "10"},
      {"%b", {5}, "101"},
      {"%b", {0xFFFFFFFFu}, std::string(32, '1')},
      {"%x", {0xABC}, "abc"},
      {"%X", {0xABC}, "ABC"},
      {"%x", {0}, "0"},
      {"%d", {0}, "0"},
      {"%d", {0x7FFFFFFF}, "2147483647"},
      {"%08x", {0x80060000u}, "80060000"},
  });
}

// "%c" uses the low 8 bits, so 0x141 prints 'A'. A lone zero character is a one-byte field equal
// to the end marker and sends nothing, whereas at width 2 both bytes go out. Characters and
// strings are padded with spaces even after '0', and a precision is accepted but cuts nothing.
TEST(LpPrint, CharacterAndStringConversions) {
  const char *hello = "hello";
  expect_prints({
      {"[%c]", {0}, "[]"},
      {"%2c", {0}, std::string(" \0", 2)},
      {"%-2c", {0}, std::string("\0 ", 2)},
      {"%c", {0x141}, "A"},
      {"%c", {0xFF}, "\xFF"},
      {"%3c", {0x41}, "  A"},
      {"%-3c", {0x41}, "A  "},
      {"%03c", {0x41}, "  A"},
      {"%0c", {0x41}, "A"},
      {"%1c", {0x41}, "A"},
      {"%-c", {0x41}, "A"},
      {"%s", {word(hello)}, "hello"},
      {"%8s", {word(hello)}, "   hello"},
      {"%-8s", {word(hello)}, "hello   "},
      {"%08s", {word(hello)}, "   hello"},
      {"%3s", {word(hello)}, "hello"},
      {"%.2s", {word(hello)}, "hello"},
      {"[%s]", {word("")}, "[]"},
      {"[%1s]", {word("")}, "[ ]"},
      {"%s", {word("x\ny")}, "x\n\ry"},
  });
}

// The accepted order is 'l', '-', '0', width, then '.' with digits. An item out of place is taken
// as the conversion letter: in "%lld" the second 'l' prints itself and "d" follows as plain text.
// In "%00d" the first 0 is the flag and the second a width of 0, so no padding results.
TEST(LpPrint, SpecificationItemsOnlyInTheirOrder) {
  expect_prints({
      {"%ld", {7}, "7"},
      {"%lx", {255}, "ff"},
      {"%lld", {}, "ld"},
      {"%-ld", {}, "ld"},
      {"%-l5d", {}, "l5d"},
      {"%l-5d", {5}, "5    "},
      {"%l05d", {5}, "00005"},
      {"%0-5d", {}, "-5d"},
      {"%-0-5d", {}, "-5d"},
      {"%.d", {42}, "42"},
      {"%5.3d", {42}, "   42"},
      {"%-5.30x", {0xA}, "a    "},
      {"[%.5]", {}, "[]"},
      {"%00d", {5}, "5"},
      {"%005d", {5}, "00005"},
      {"%0000000000000000000005d", {5}, "00005"},
  });
}

// In "%B%C%S%x" only "%x" takes a word, so it gets the first one, 0x1F. Most cases have no words
// at all, and taking one would hit the guard page. The line feed in "%\n" gains its carriage
// return as it would in plain text.
TEST(LpPrint, LettersOutsideTheLanguagePrintThemselvesAndTakeNoWord) {
  expect_prints({
      {"%%", {}, "%"},
      {"%5%", {}, "%"},
      {"%y%d", {7}, "y7"},
      {"[%5y]", {}, "[y]"},
      {"%B", {}, "B"},
      {"%B%C%S%x", {0x1F}, "BCS1f"},
      {"%+d", {}, "+d"},
      {"% d", {}, " d"},
      {"%#x", {}, "#x"},
      {"%*d", {}, "*d"},
      {"%hd", {}, "hd"},
      {"%i", {}, "i"},
      {"%p", {}, "p"},
      {"%\n", {}, "\n\r"},
      {"%\xB0", {}, "\xB0"},
  });
}

// The 0 byte must end the scan and not count as a conversion letter; stepping over it would read
// the guard page. "abc%l-012.345" passes through every optional item before it ends.
TEST(LpPrint, FormatEndingInsideAConversionPrintsNothingForIt) {
  expect_prints({
      {"", {}, ""},
      {"%", {}, ""},
      {"abc%", {}, "abc"},
      {"abc%l", {}, "abc"},
      {"abc%.", {}, "abc"},
      {"abc%5.", {}, "abc"},
      {"abc%-05", {}, "abc"},
      {"abc%l-012.345", {}, "abc"},
      {"%d%", {3}, "3"},
  });
}

TEST(LpPrint, LineEndsAndHighBytesInTheFormat) {
  expect_prints({
      {"a\nb", {}, "a\n\rb"},
      {"a\rb", {}, "a\rb"},
      {"\n%d\n", {1}, "\n\r1\n\r"},
  });
  print("\xE9\x80");
  // fake_uart_text would drop the upper bits, so the stored words are compared to show that high
  // bytes arrive sign-extended.
  EXPECT_EQ(fake_uart_stored_words(), (std::vector<uint32_t>{0xFFFFFFE9, 0xFFFFFF80}));
}

// The limit of 256 holds for each run and each field, not for the whole output: the second case
// sends 256 + 1 + 256 = 513 bytes.
TEST(LpPrint, FieldsUpToTheLimitAreSent) {
  const std::string run(256, 'r');
  const std::string text(256, 't');
  expect_prints({
      {run, {}, run},
      {run + "%d" + run, {1}, run + "1" + run},
      {"%256d", {1}, std::string(255, ' ') + "1"},
      {"%-256d", {word(-1)}, "-1" + std::string(254, ' ')},
      {"%0256x", {0xF}, std::string(255, '0') + "f"},
      {"%256c", {0x41}, std::string(255, ' ') + "A"},
      {"%-256c", {0x41}, "A" + std::string(255, ' ')},
      {"%s", {word(text.c_str())}, text},
      {"%-256s", {word(text.c_str())}, text},
      {"%256s", {word("")}, std::string(256, ' ')},
  });
}

// A string's own length counts as well as the width, so 257 characters stop the system even at
// "%10s". The run before "%d" is refused before the conversion is reached, which is why that case
// needs no word.
TEST(LpPrint, AnythingOverTheLimitStopsTheSystem) {
  const std::string run(257, 'r');
  guarded_memory string_memory;
  // Ends at the guard page: the string is not read past its 0 byte.
  const char *long_text = string_memory.place_string(std::string(257, 't'));
  struct stop_case {
    std::string format;
    std::vector<print_word> words;
  };
  // Wrapped to 32 bits, 4294967301 would be 5 and 12884901888, three times 2^32, would be 0; both
  // would then print instead of stopping.
  const std::vector<stop_case> cases = {
      {run, {}},
      {run + "%d", {}},
      {"%257d", {1}},
      {"%-257d", {1}},
      {"%0257x", {1}},
      {"%257c", {0x41}},
      {"%-257c", {0x41}},
      {"%s", {word(long_text)}},
      {"%-s", {word(long_text)}},
      {"%10s", {word(long_text)}},
      {"%257s", {word("")}},
      {"%-257s", {word("")}},
      // Widths of 2^31 and more, which a plain 32-bit accumulation would wrap to small
      // or negative values.
      {"%2147483647d", {1}},
      {"%2147483648d", {1}},
      {"%4294967296d", {1}},
      {"%4294967301d", {1}},
      {"%-4294967297c", {0x41}},
      {"%99999999999999999999999999s", {word("")}},
      {"%12884901888x", {1}},
  };
  for (const stop_case &c : cases) {
    SCOPED_TRACE("format \"" + c.format.substr(0, 20) + "\"");
    EXPECT_EQ(print_until_stop(c.format, c.words), FATAL);
  }
}

// What was sent before the stop stays on the line. In the second format the run of '|' and 300
// characters is refused as a whole, so not even the '|' appears. The 4 extra words counted at the
// end are 'a', line feed, carriage return and 'b'.
TEST(LpPrint, StopSendsTheMessageOnceAfterWhatWasSentAndNothingMore) {
  EXPECT_EQ(print_until_stop("ok %d%300d tail\n", {7, 8}), "ok 7" + FATAL);
  EXPECT_EQ(print_until_stop("a\n%s|" + std::string(300, 'x') + "%d", {word("b")}),
            "a\n\rb" + FATAL);
  // No carriage return follows the message, and no end marker or halt text either.
  EXPECT_EQ(fake_uart_stored_words().size(), 4 + FATAL.size());
}

TEST(ConsolePrint, ArgumentsAreTakenInOrder) {
  reset_fake_uart();
  console_print("%d %d %d %d %d", 1, 2, 3, 4, 5);
  EXPECT_EQ(fake_uart_text(), "1 2 3 4 5");

  reset_fake_uart();
  console_print("%s=%c%x", "k", 0x3A, 0xBEEFu);
  EXPECT_EQ(fake_uart_text(), "k=:beef");

  reset_fake_uart();
  // Both arguments have the same 32 bits; the conversion letter alone decides whether they print
  // as -7 or 4294967289.
  console_print("%d|%u", int32_t{-7}, uint32_t{0xFFFFFFF9});
  EXPECT_EQ(fake_uart_text(), "-7|4294967289");
}

TEST(ConsolePrint, BootMessages) {
  reset_fake_uart();
  console_print("done!\n");
  EXPECT_EQ(fake_uart_text(), "done!\n\r");

  const uint32_t kernel_load_address = 0x80060000;
  reset_fake_uart();
  console_print("Starting kernel at %08x...\n\n", kernel_load_address);
  EXPECT_EQ(fake_uart_text(), "Starting kernel at 80060000...\n\r\n\r");
}

}  // namespace
