// The console as the UART sees it over a whole good boot: one 32-bit store to THR per
// character, a carriage return after each line feed, and 32-bit LSR polls before and after
// every store, repeated for as long as the UART reports itself busy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "startup_images.h"

namespace system_test {
namespace {

using boardsim::UartAccess;

struct busy_case {
  uint32_t polls;     // THRE clear for this many polls after each store
  bool at_start;      // ... and before the first one
};

std::string store_word(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "S%02x", value);
  return text;
}

// The record a console keeping the contract leaves for `text` on this UART model: busy
// polls, the poll that sees THRE, then the store; after it, busy polls and the poll that
// sees THRE again. "L0" is a poll seeing THRE clear, "L1" one seeing it set, "S<hex>" a store.
std::vector<std::string> expected_record(const std::string &text, const busy_case &busy) {
  std::vector<std::string> record;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 0 && busy.at_start) record.insert(record.end(), busy.polls, "L0");
    record.push_back("L1");
    record.push_back(store_word(uint8_t(text[i])));
    record.insert(record.end(), busy.polls, "L0");
    record.push_back("L1");
  }
  return record;
}

// The actual record in the same words; anything but a 32-bit LSR load or THR store shows
// as itself.
std::vector<std::string> actual_record(const std::vector<UartAccess> &accesses) {
  std::vector<std::string> record;
  for (const auto &access : accesses) {
    std::ostringstream word;
    if (access.width != 4) {
      word << access.width << "-byte ";
    }
    if (access.kind == UartAccess::Kind::load && access.offset == boardsim::UART_LSR_OFFSET) {
      word << "L" << ((access.value & boardsim::UART_LSR_THRE) != 0 ? 1 : 0);
    } else if (access.kind == UartAccess::Kind::store && access.offset == boardsim::UART_THR_OFFSET) {
      word << store_word(access.value);
    } else {
      word << (access.kind == UartAccess::Kind::load ? "load" : "store") << " at 0x" << std::hex
           << access.offset;
    }
    record.push_back(word.str());
  }
  return record;
}

// "" if the records agree, else where they first part.
std::string first_difference(const std::vector<std::string> &actual,
                             const std::vector<std::string> &expected) {
  const std::size_t common = std::min(actual.size(), expected.size());
  std::size_t at = 0;
  while (at < common && actual[at] == expected[at]) ++at;
  if (at == common && actual.size() == expected.size()) return "";
  std::ostringstream problem;
  problem << "UART access " << at << " of " << actual.size() << " (" << expected.size()
          << " expected): got " << (at < actual.size() ? actual[at] : "nothing")
          << ", expected " << (at < expected.size() ? expected[at] : "nothing");
  return problem.str();
}

TEST(ConsoleOnTheBoard, WordStoresWithPollsBeforeAndAfterEach) {
  const busy_case cases[] = {{0, false}, {3, false}, {2, true}};
  for (const auto &busy : cases) {
    SCOPED_TRACE(testing::Message() << busy.polls << " busy polls"
                                    << (busy.at_start ? ", busy at start" : ""));
    boardsim::Config config;
    config.uart_busy_polls = busy.polls;
    config.uart_busy_at_start = busy.at_start;
    const auto boot = boot_elf(DEFAULT_IMAGE_ELF, config);
    ASSERT_EQ(boot.end.kind, boardsim::EndKind::hand_off) << boot.end.message;
    const std::string &console = boot.board->console();
    EXPECT_EQ(console.substr(0, BANNER.size()), BANNER);
    EXPECT_EQ(console, good_boot_transcript());
    // The stores carry the characters themselves: ASCII, nothing above bit 7.
    EXPECT_EQ(first_difference(actual_record(boot.board->uart_accesses()),
                               expected_record(console, busy)),
              "");
  }
}

}  // namespace
}  // namespace system_test
