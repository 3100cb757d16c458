// What lp_Print hands to console_write, call by call, with console_write replaced by a
// recorder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_hardware.h"
#include "recording_console_write.h"

namespace {

// One expected call: where the bytes come from, and the bytes.
enum class source { format, field, elsewhere };

struct expected_call {
  source from;
  long offset;  // into the format, for source::format
  std::string bytes;
  int32_t length;
};

// The marker is one 0 byte with length 1. Its address is not checked, since source::elsewhere
// matches neither branch in expect_calls.
const expected_call END_MARKER{source::elsewhere, 0, std::string(1, '\0'), 1};

// Runs lp_Print and compares the recorded calls in order. With stops set, lp_Print has to leave
// through the exception of the fake idle_forever, and the calls made before it are still compared.
void expect_calls(const char *format, const std::vector<print_word> &words,
                  const std::vector<expected_call> &expected, bool stops = false) {
  SCOPED_TRACE(std::string("format \"") + format + "\"");
  reset_console_write_calls();
  if (stops) {
    EXPECT_THROW(lp_Print(format, words.data()), idle_forever_reached);
  } else {
    lp_Print(format, words.data());
  }
  const std::vector<console_write_call> &calls = console_write_calls();
  // Ends the helper on a wrong count, so the loop below never indexes past expected.
  ASSERT_EQ(calls.size(), expected.size());
  const char *field_buffer = nullptr;
  for (size_t index = 0; index < calls.size(); ++index) {
    SCOPED_TRACE(testing::Message() << "call " << index);
    const console_write_call &call = calls[index];
    const expected_call &want = expected[index];
    EXPECT_EQ(call.unused, 0u);
    EXPECT_EQ(call.length, want.length);
    if (want.from == source::format) {
      // Compares addresses, not text: a run copied to another buffer first would fail even with
      // the right bytes.
      EXPECT_EQ(call.buffer, format + want.offset) << "not sent straight from the format";
    } else if (want.from == source::field) {
      // Every field comes from the same buffer, which is not the format.
      if (field_buffer == nullptr) field_buffer = call.buffer;
      EXPECT_EQ(call.buffer, field_buffer);
      // std::less orders pointers into unrelated objects, for which a plain < gives no specified
      // result.
      const std::less<const char *> before;
      EXPECT_TRUE(before(call.buffer, format) ||
                  before(format + std::string(format).size(), call.buffer));
    }
    // The recorder copied the bytes during the call; field_buffer is gone by now.
    EXPECT_EQ(call.bytes, want.bytes);
  }
}

expected_call run(long offset, const std::string &bytes) {
  return {source::format, offset, bytes, static_cast<int32_t>(bytes.size())};
}
expected_call field(const std::string &bytes) {
  return {source::field, 0, bytes, static_cast<int32_t>(bytes.size())};
}
// The message has 24 characters; its terminating 0 byte is not part of the length.
const expected_call FATAL{source::elsewhere, 0, "fatal error in lp_Print!", 24};

// Runs are handed over even when empty, so "%d" alone makes four calls. In "ab%dcd" the conversion
// takes offsets 2 and 3, and the next run starts at 4.
TEST(LpPrintCalls, RunsFieldsAndTheEndMarker) {
  expect_calls("ab%dcd", {1}, {run(0, "ab"), field("1"), run(4, "cd"), END_MARKER});
  expect_calls("%d", {to_print_word(-5)}, {run(0, ""), field("-5"), run(2, ""), END_MARKER});
  expect_calls("", {}, {run(0, ""), END_MARKER});
  expect_calls("%x%s", {0xAB, to_print_word("cd")},
               {run(0, ""), field("ab"), run(2, ""), field("cd"), run(4, ""), END_MARKER});
}

TEST(LpPrintCalls, LettersOutsideTheLanguageComeFromTheFormat) {
  expect_calls("%5%", {}, {run(0, ""), run(2, "%"), run(3, ""), END_MARKER});
  expect_calls("a%yb", {}, {run(0, "a"), run(2, "y"), run(3, "b"), END_MARKER});
}

// The final empty run starts at the format's 0 byte, offset 7 in "abc%-05".
TEST(LpPrintCalls, FormatEndingInsideAConversion) {
  expect_calls("abc%-05", {}, {run(0, "abc"), run(7, ""), END_MARKER});
  expect_calls("abc%", {}, {run(0, "abc"), run(4, ""), END_MARKER});
}

TEST(LpPrintCalls, CharacterZeroIsAFieldThatActsAsTheEndMarker) {
  expect_calls("[%c]", {0},
               {run(0, "["), field(std::string(1, '\0')), run(3, "]"), END_MARKER});
}

// A run is measured before it is sent, so 257 characters produce the message alone. Exactly 256
// still pass; "%c" then takes offsets 256 and 257 and the last run starts at 258. No end marker
// follows a stop.
TEST(LpPrintCalls, StopSendsOnlyTheMessage) {
  expect_calls("ab%257d", {1}, {run(0, "ab"), FATAL}, true);
  const std::string long_run(257, 'x');
  expect_calls(long_run.c_str(), {}, {FATAL}, true);
  const std::string exact_run = std::string(256, 'x') + "%c";
  expect_calls(exact_run.c_str(), {0x41},
               {run(0, std::string(256, 'x')), field("A"), run(258, ""), END_MARKER});
}

}  // namespace
