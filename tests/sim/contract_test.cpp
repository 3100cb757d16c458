// Each way of breaking the UART register contract ends the run as a fault naming the access.

#include <gtest/gtest.h>

#include "sim/board.h"
#include "test_programs.h"

namespace boardsim {
namespace {

using namespace test;

TEST(UartContract, EachBreakIsAFaultNamingTheAccess) {
  struct Case {
    const char *name;
    uint32_t access;  // with t0 = 0xB8020000, t1 = 'A', t2 = 0xB8040000
    const char *message;
    bool reaches_uart;
  };
  const Case cases[] = {
      {"byte store to THR", 0xA1090000 /* sb t1, 0(t0) */, "1-byte store at offset 0x00", true},
      {"halfword store to THR", 0xA5090000 /* sh t1, 0(t0) */, "2-byte store at offset 0x00", true},
      {"byte load of LSR", 0x91090014 /* lbu t1, 0x14(t0) */, "1-byte load at offset 0x14", true},
      {"halfword load of LSR", 0x85090014 /* lh t1, 0x14(t0) */, "2-byte load at offset 0x14", true},
      {"read of THR", lw(9, 0, 8), "4-byte load from THR at offset 0x00", true},
      {"write of LSR", sw(9, 0x14, 8), "4-byte store to LSR at offset 0x14", true},
      {"load of another register", lw(9, 0x04, 8), "4-byte load at offset 0x04", true},
      {"store to another register", sw(9, 0x0C, 8), "4-byte store at offset 0x0c", true},
      {"another device", lw(9, 0, 10), "unmapped load of 4 bytes at 0xb8040000", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    // One good poll first, so the record shows the bad access after it.
    board.load_raw(words({LUI_T0_UART, LI_T1_A, lui(10, 0xB804), lw(11, 0x14, 8), c.access, HALT, NOP}), LOAD);
    const EndState end = board.run();
    EXPECT_EQ(end.kind, EndKind::fault);
    EXPECT_NE(end.message.find(c.message), std::string::npos) << end.message;
    EXPECT_EQ(board.console(), "");
    const auto &record = board.uart_accesses();
    ASSERT_EQ(record.size(), c.reaches_uart ? 2u : 1u);
    EXPECT_EQ(record[0].offset, UART_LSR_OFFSET);
    if (c.reaches_uart) {
      EXPECT_FALSE(record[1].kind == UartAccess::Kind::load && record[1].offset == UART_LSR_OFFSET &&
                   record[1].width == 4);
    }
  }
}

TEST(UartContract, TheConsoleIsTheLowByteOfEachStoreUntranslated) {
  // sw of 0xFFFFFF80, then of 0x0000000A, with no carriage return added.
  Board board;
  board.load_raw(words({LUI_T0_UART, 0x2409FF80 /* li t1, -128 */, sw(9, 0, 8), 0x2409000A, sw(9, 0, 8), HALT, NOP}),
                 LOAD);
  EXPECT_EQ(board.run().kind, EndKind::halt);
  EXPECT_EQ(board.console(), std::string("\x80\n"));
  ASSERT_EQ(board.uart_accesses().size(), 2u);
  EXPECT_EQ(board.uart_accesses()[0].value, 0xFFFFFF80u);
  EXPECT_EQ(board.uart_accesses()[1].value, 0x0000000Au);
}

}  // namespace
}  // namespace boardsim
