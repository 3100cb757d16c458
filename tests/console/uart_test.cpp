// uart_put_char and console_write against the fake UART.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "fake_hardware.h"
#include "guarded_memory.h"

namespace {

using access = uart_access;

constexpr access poll_busy{access::load, UART_LSR, FAKE_LSR_BUSY};
constexpr access poll_idle{access::load, UART_LSR, FAKE_LSR_IDLE};
constexpr access store(uint32_t word) { return {access::store, UART_THR, word}; }

// The poll after the store shows that uart_put_char returns only once the transmitter is idle
// again.
TEST(UartPutChar, IdleUartCostsOnePollOneStoreOnePoll) {
  reset_fake_uart();
  uart_put_char('A');
  EXPECT_EQ(fake_uart_accesses(), (std::vector<access>{poll_idle, store(0x41), poll_idle}));
}

// Two busy polls and an idle one precede the store; three busy polls and an idle one follow it.
TEST(UartPutChar, BusyUartIsPolledBeforeAndAfterTheStore) {
  reset_fake_uart(/*busy_polls_after_store=*/3, /*busy_polls_initially=*/2);
  uart_put_char('A');
  EXPECT_EQ(fake_uart_accesses(),
            (std::vector<access>{poll_busy, poll_busy, poll_idle, store(0x41), poll_busy,
                                 poll_busy, poll_busy, poll_idle}));
}

// The word is not cut to a byte here: 0x141 must reach THR whole, so sign extension and added
// carriage returns are left to console_write.
TEST(UartPutChar, WritesTheWholeWordUnchanged) {
  for (uint32_t word : {0x00000000u, 0x00000141u, 0xFFFFFF80u, 0x12345678u, 0xFFFFFFFFu}) {
    reset_fake_uart();
    uart_put_char(static_cast<int32_t>(word));
    EXPECT_EQ(fake_uart_stored_words(), std::vector<uint32_t>{word}) << std::hex << word;
  }
}

// The two characters become three stores, as the line feed adds a carriage return. Each store has
// its own idle poll before it and a busy and an idle poll after it, 12 accesses in all.
TEST(ConsoleWrite, EveryCharacterWaitsForTheBusyUart) {
  reset_fake_uart(/*busy_polls_after_store=*/1);
  const char text[] = "a\n";
  console_write(0, text, 2);
  EXPECT_EQ(fake_uart_accesses(),
            (std::vector<access>{poll_idle, store('a'), poll_busy, poll_idle,  //
                                 poll_idle, store('\n'), poll_busy, poll_idle,  //
                                 poll_idle, store('\r'), poll_busy, poll_idle}));
}

// The length is separate from bytes so that a case can pass less than the buffer holds; words
// lists the expected stores to THR.
struct write_case {
  const char *name;
  std::string bytes;
  int32_t length;
  std::vector<uint32_t> words;
};

// GoogleTest calls this to show a parameter, so a failure names the case and does not dump its
// contents.
void PrintTo(const write_case &c, std::ostream *out) { *out << c.name; }

class ConsoleWriteWords : public testing::TestWithParam<write_case> {};

TEST_P(ConsoleWriteWords, SendsExactlyTheseWords) {
  const write_case &c = GetParam();
  reset_fake_uart();
  console_write(0, c.bytes.data(), c.length);
  EXPECT_EQ(fake_uart_stored_words(), c.words);
}

// A 0 byte is the end marker only when it is the whole buffer; anywhere else it is sent. 0x8A
// equals a line feed once its top bit is dropped, so it shows that the full byte is compared. The
// final function turns each case's name into its test name, so names must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleWriteWords,
    testing::Values(
        write_case{"EndMarker", std::string(1, '\0'), 1, {}},
        write_case{"OneLetter", "A", 1, {0x41}},
        write_case{"OneHighByteIsNoEndMarker", "\x80", 1, {0xFFFFFF80}},
        write_case{"TwoZeroBytes", std::string(2, '\0'), 2, {0x00, 0x00}},
        write_case{"ZeroThenLetter", std::string("\0A", 2), 2, {0x00, 0x41}},
        write_case{"LetterThenZero", std::string("A\0", 2), 2, {0x41, 0x00}},
        write_case{"ZeroInsideLongerBuffer", std::string("ab\0cd", 5), 5,
                   {0x61, 0x62, 0x00, 0x63, 0x64}},
        write_case{"LineFeedGainsCarriageReturn", "a\nb", 3, {0x61, 0x0A, 0x0D, 0x62}},
        write_case{"TwoLineFeeds", "\n\n", 2, {0x0A, 0x0D, 0x0A, 0x0D}},
        write_case{"CarriageReturnLineFeed", "\r\n", 2, {0x0D, 0x0A, 0x0D}},
        write_case{"CarriageReturnAlone", "a\rb", 3, {0x61, 0x0D, 0x62}},
        write_case{"HighBytesSignExtendedNoReturnAfter8A", "\xFF\x8A", 2,
                   {0xFFFFFFFF, 0xFFFFFF8A}},
        write_case{"HighestAsciiIsNotExtended", "\x7F", 1, {0x7F}},
        write_case{"LengthCutsTheBuffer", "abc", 2, {0x61, 0x62}}),
    [](const testing::TestParamInfo<write_case> &info) { return info.param.name; });

TEST(ConsoleWrite, LengthZeroOrBelowReadsNothingAndTouchesNoUart) {
  guarded_memory memory;
  // Any read of the buffer faults on the guard page.
  const char *unreadable = static_cast<const char *>(memory.guard());
  // INT32_MIN catches code that subtracts 1 from the length before testing it, as the result would
  // wrap to a large positive count.
  for (int32_t length : {0, -1, INT32_MIN, INT32_MIN + 1}) {
    reset_fake_uart();
    console_write(0, unreadable, length);
    console_write(0, nullptr, length);
    EXPECT_TRUE(fake_uart_accesses().empty()) << length;
  }
}

TEST(ConsoleWrite, EndMarkerTouchesNoUart) {
  reset_fake_uart();
  console_write(0, "", 1);
  // The access list is checked because the text would also be empty if LSR had merely been polled.
  EXPECT_TRUE(fake_uart_accesses().empty());
}

TEST(ConsoleWrite, FirstArgumentChangesNothing) {
  const std::string text("x\n\0\xF0", 4);
  reset_fake_uart(1);
  console_write(0, text.data(), 4);
  // A copy is needed, since the next reset clears the list that fake_uart_accesses refers to.
  const std::vector<access> expected = fake_uart_accesses();
  for (uint32_t unused : {1u, 0x80000000u, 0xFFFFFFFFu}) {
    reset_fake_uart(1);
    console_write(unused, text.data(), 4);
    EXPECT_EQ(fake_uart_accesses(), expected) << unused;
  }
}

// The line feed is the last readable byte, so its carriage return has to be added without looking
// at the byte after it.
TEST(ConsoleWrite, ReadsNoByteBeyondTheLength) {
  guarded_memory memory;
  const char *tail = memory.place<char>({'o', 'k', '\n'});
  reset_fake_uart();
  console_write(0, tail, 3);
  EXPECT_EQ(fake_uart_text(), "ok\n\r");
}

}  // namespace
