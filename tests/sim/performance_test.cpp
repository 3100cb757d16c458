// The hooks must leave tight loops at full speed: a boot decodes tens of megabytes.

#include <gtest/gtest.h>

#include <chrono>

#include "sim/board.h"
#include "test_programs.h"

namespace boardsim {
namespace {

TEST(Performance, HalfABillionInstructionsTakeSeconds) {
  Board board({.budget = 2'000'000'000});
  board.load_raw(test::program("loop.bin"), test::LOAD);
  const auto start = std::chrono::steady_clock::now();
  const EndState end = board.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(end.kind, EndKind::halt) << end.message;
  EXPECT_GT(end.instructions, 500'000'000u);
  EXPECT_LT(seconds, 20.0);
  RecordProperty("seconds", std::to_string(seconds));
  ASSERT_EQ(board.cache_events().size(), 2u) << "the watched instructions around the loop are still seen";
  EXPECT_EQ(board.cp0_writes().size(), 1u);
}

}  // namespace
}  // namespace boardsim
