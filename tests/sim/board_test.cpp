// End states, registers, the UART busy model, the cache/sync and mtc0 observers and the
// never-written pattern, on the assembled programs and a few hand-encoded ones.

#include <gtest/gtest.h>

#include "sim/board.h"
#include "test_programs.h"

namespace boardsim {
namespace {

using test::LOAD;
using test::program;
using test::words;

// KSEG0 address that relocate.bin copies itself to and goes on running from. It is physical
// 0x01800000, so the same bytes also show at 0xA1800000 through KSEG1.
constexpr uint32_t LINK = 0x81800000;

// Returns the end state alone, because the board is gone when this returns. A test that needs the
// console or the access records has to keep a Board of its own.
EndState run_raw(const std::vector<uint8_t> &image, Config config = {}, uint32_t at = LOAD) {
  Board board(std::move(config));
  board.load_raw(image, at);
  return board.run();
}

// hello: "Hi\n", one status poll before and after each store, then a halt.
TEST(Board, HelloPrintsWithOnePollAroundEachStoreAndHalts) {
  Board board;
  board.load_raw(program("hello.bin"), LOAD);
  const EndState end = board.run();
  EXPECT_EQ(end.kind, EndKind::halt) << end.message;
  EXPECT_FALSE(end.hand_off) << "the image's own first instruction at 0x80060000 is no hand-off";
  EXPECT_EQ(board.console(), "Hi\n");

  const auto &record = board.uart_accesses();
  // Three records for each of three characters. The loop below indexes up to record[8], so a wrong
  // count has to end the test here.
  ASSERT_EQ(record.size(), 9u);
  const char text[] = "Hi\n";
  for (size_t i = 0; i < 3; ++i) {
    const UartAccess &before = record[3 * i], &store = record[3 * i + 1], &after = record[3 * i + 2];
    EXPECT_EQ(before.kind, UartAccess::Kind::load);
    EXPECT_EQ(before.offset, UART_LSR_OFFSET);
    EXPECT_EQ(before.width, 4u);
    // Compares just the ready bit, so other LSR bits may take any value here. The busy-UART test
    // below pins the whole word.
    EXPECT_EQ(before.value & UART_LSR_THRE, UART_LSR_THRE);
    EXPECT_EQ(store.kind, UartAccess::Kind::store);
    EXPECT_EQ(store.offset, UART_THR_OFFSET);
    EXPECT_EQ(store.width, 4u);
    EXPECT_EQ(store.value, static_cast<uint32_t>(text[i]));
    EXPECT_EQ(after.kind, UartAccess::Kind::load);
    EXPECT_EQ(after.offset, UART_LSR_OFFSET);
  }
  // Strict comparison: two accesses may not share an order number, not even a poll and the store
  // right after it.
  for (size_t i = 1; i < record.size(); ++i) EXPECT_LT(record[i - 1].order, record[i].order);
  // The halt is the branch-to-self after the last character.
  EXPECT_EQ(board.read_word(end.registers.pc), test::HALT);
  // 3 characters * 11 instructions * 4 bytes = 132 = 0x84, so adding or removing an instruction in
  // the program's print sequence moves this address.
  EXPECT_EQ(end.registers.pc, LOAD + 0x84) << "after three 11-instruction characters";
}

// Splits the UART record at the stores and compares the values polled in each gap with the
// sequence the busy setting should give.
TEST(Board, BusyUartRepeatsThePollsBeforeAndAfterEachStore) {
  struct Case {
    uint32_t polls;
    bool at_start;
  };
  for (const Case c : {Case{3, true}, Case{3, false}, Case{1, true}}) {
    SCOPED_TRACE("polls " + std::to_string(c.polls) + (c.at_start ? " from the start" : ""));
    std::string streamed;
    // The sink captures streamed by reference, so the string is declared before the board and
    // outlives it.
    Board board({.uart_busy_polls = c.polls, .uart_busy_at_start = c.at_start,
                 .console_sink = [&](char ch) { streamed += ch; }});
    board.load_raw(program("hello.bin"), LOAD);
    EXPECT_EQ(board.run().kind, EndKind::halt);
    EXPECT_EQ(board.console(), "Hi\n");
    EXPECT_EQ(streamed, "Hi\n");

    // Between stores: `polls` busy reads, then one ready read, each side of every store.
    std::vector<std::vector<uint32_t>> polls_between(1);
    // A store opens a new group and a load joins the current one. The vector starts with one empty
    // group for the polls before the first store, so three stores give four groups.
    for (const UartAccess &a : board.uart_accesses()) {
      if (a.kind == UartAccess::Kind::store) {
        polls_between.emplace_back();
      } else {
        polls_between.back().push_back(a.value);
      }
    }
    ASSERT_EQ(polls_between.size(), 4u);
    // For polls = 3 this becomes {0, 0, 0, 0x60}: three busy reads, then the ready value that ends
    // the program's wait.
    std::vector<uint32_t> busy_then_ready(c.polls, 0);
    busy_then_ready.push_back(0x60);
    // Without at_start the UART is ready from the beginning, so the first wait takes a single
    // read. With it, the first wait is as long as one after a store.
    EXPECT_EQ(polls_between[0], c.at_start ? busy_then_ready : std::vector<uint32_t>{0x60});
    // The poll before the next store finds the UART ready already.
    std::vector<uint32_t> then_next = busy_then_ready;
    // For polls = 3 the gap between two stores reads {0, 0, 0, 0x60, 0x60}: the wait after one
    // character, then the single poll ahead of the next.
    then_next.push_back(0x60);
    EXPECT_EQ(polls_between[1], then_next);
    EXPECT_EQ(polls_between[2], then_next);
    // No further character follows the last store, so the extra ready read is absent here.
    EXPECT_EQ(polls_between[3], busy_then_ready);
  }
}

// relocate: the boot flow's motions, from 0x80060000 up to 0x81800000 and down again into
// a small kernel at 0x80060000, which prints "K\n" and halts.
TEST(Board, HandOffReportsTheKernelsRegisters) {
  // Four different values, three of them with high bits set, so that swapped, truncated or wrongly
  // sign-extended arguments would show at the hand-off.
  Board board({.args = {0x80000001, 0x00000002, 0xFFFFFFFE, 0x7FFFFFFF}});
  board.load_raw(program("relocate.bin"), LOAD);
  const EndState end = board.run();
  ASSERT_EQ(end.kind, EndKind::hand_off) << end.message;
  ASSERT_TRUE(end.hand_off);
  const Registers &r = end.registers;
  EXPECT_EQ(r.pc, KERNEL_ENTRY);
  EXPECT_EQ(r.a, (std::array<uint32_t, 4>{0x80000001, 0x00000002, 0xFFFFFFFE, 0x7FFFFFFF}));
  EXPECT_EQ(r.sp, 0x81CCE990u);
  EXPECT_EQ(r.status, 0x10400000u) << "0x00400004 with CU0 set and ERL cleared";
  EXPECT_EQ(r.config, 0x80008483u) << "reset Config with K0 = 3";
  EXPECT_EQ(r.cause, 0u);
  EXPECT_EQ(r.compare, 0x1234u) << "the value written, which this core does not read back";
  EXPECT_EQ(r.watch_lo, 0u);
  EXPECT_EQ(r.watch_hi, 0u);
  EXPECT_EQ(board.console(), "");
  // Stopped before the kernel's first instruction ran.
  EXPECT_TRUE(board.uart_accesses().empty());
}

TEST(Board, RunKernelGoesOnToTheKernelsHaltAndKeepsTheHandOffRegisters) {
  // With run_kernel the run does not stop at the hand-off. The end state then describes the
  // kernel's halt, and the registers of the hand-off are kept apart in end.hand_off.
  Board board({.args = {1, 2, 3, 4}, .run_kernel = true});
  board.load_raw(program("relocate.bin"), LOAD);
  const EndState end = board.run();
  EXPECT_EQ(end.kind, EndKind::halt) << end.message;
  // The optional is dereferenced in the next lines, so an empty one must end the test here.
  ASSERT_TRUE(end.hand_off);
  EXPECT_EQ(end.hand_off->pc, KERNEL_ENTRY);
  EXPECT_EQ(end.hand_off->a, (std::array<uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(board.console(), "K\n");
  // The kernel's halt lies where the loader's own code was: found after the overwrite.
  EXPECT_GT(end.registers.pc, KERNEL_ENTRY);
  // The kernel is 0x60 bytes long, so a halt at or beyond this bound would lie in what is left of
  // the loader.
  EXPECT_LT(end.registers.pc, KERNEL_ENTRY + 0x60);
  // The records describe the loader only.
  EXPECT_EQ(board.cache_events().size(), 2 * (12 + 3) + 1u);
}

TEST(Board, CacheAndSyncObserverSeesEveryOperationInOrder) {
  Board board;
  const std::vector<uint8_t> image = program("relocate.bin");
  board.load_raw(image, LOAD);
  ASSERT_EQ(board.run().kind, EndKind::hand_off);
  // The expected events below rest on this size: 384 bytes are exactly twelve 32-byte lines, and
  // the code offsets belong to this build of the program. A changed program needs new numbers
  // here.
  ASSERT_EQ(image.size(), 384u);

  std::vector<CacheEvent> expected;
  // Adds the two operations made on one line, 0x15 and then 0x10, by neighbouring instructions.
  // The trailing 0 stands in the order field, which is not compared with the expected value; the
  // loop at the end checks that the seen orders rise.
  auto line = [&](uint32_t address, uint32_t pc) {
    expected.push_back({CacheEvent::Kind::cache, 0x15, address, pc, 0});
    expected.push_back({CacheEvent::Kind::cache, 0x10, address, pc + 4, 0});
  };
  // Over the copy, run from the loaded image; then one sync.
  const uint32_t copy_loop = LOAD + 0x90;
  for (uint32_t a = LINK; a < LINK + 384; a += 32) line(a, copy_loop);
  expected.push_back({CacheEvent::Kind::sync, 0, 0, LOAD + 0xA4, 0});
  // Over the kernel, run from the copy at the link address.
  for (uint32_t a = KERNEL_ENTRY; a < KERNEL_ENTRY + 0x60; a += 32) line(a, LINK + 0xEC);

  const auto &seen = board.cache_events();
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(seen[i].kind, expected[i].kind);
    EXPECT_EQ(seen[i].op, expected[i].op);
    EXPECT_EQ(seen[i].address, expected[i].address);
    EXPECT_EQ(seen[i].pc, expected[i].pc);
    if (i > 0) {
      EXPECT_LT(seen[i - 1].order, seen[i].order);
    }
  }
}

TEST(Board, Mtc0ObserverRecordsEachWriteWithItsValue) {
  // Starts with the interrupt mask, EXL and IE set, so the Status write has bits to keep as well
  // as bits to clear.
  Board board({.status = 0x0040FF03});
  board.load_raw(program("relocate.bin"), LOAD);
  const EndState end = board.run();
  ASSERT_EQ(end.kind, EndKind::hand_off);
  EXPECT_EQ(end.registers.status, 0x1040FF00u) << "interrupt mask kept, IE and EXL cleared";

  struct Write {
    uint32_t reg, value;
  };
  // Register number and value in program order: WatchLo, WatchHi, Cause, Status, Config, Count,
  // Compare. Count is cleared before Compare is set.
  const Write expected[] = {{18, 0}, {19, 0}, {13, 0}, {12, 0x1040FF00}, {16, 0x80008483}, {9, 0}, {11, 0x1234}};
  const auto &seen = board.cp0_writes();
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].reg, expected[i].reg) << i;
    EXPECT_EQ(seen[i].select, 0u) << i;
    EXPECT_EQ(seen[i].value, expected[i].value) << i;
    // The first three writes are the image's first three instructions, at offsets 0, 4 and 8. The
    // later ones have other instructions between them, hence the listed offsets 0x20, 0x34, 0x38
    // and 0x40.
    EXPECT_EQ(seen[i].pc, LOAD + (i < 3 ? 4 * i : i < 4 ? 0x20 : i < 5 ? 0x34 : i < 6 ? 0x38 : 0x40)) << i;
  }
}

TEST(Board, EntryStateFollowsTheConfiguredStatusK0AndArguments) {
  struct Case {
    uint32_t status;
    // Left empty, the board's default applies, which the first case shows to be 2 in the low bits
    // of Config. That differs from an explicit 0, which the last case covers.
    std::optional<uint32_t> k0;
    uint32_t config;
  };
  for (const Case c : {Case{0x00400004, std::nullopt, 0x80008482}, Case{0x0040FF03, 3, 0x80008483},
                       Case{0x00400000, 0, 0x80008480}}) {
    SCOPED_TRACE(c.status);
    // Stopping at the load address ends the run before the first instruction, so the registers
    // reported are the entry state itself.
    Board board({.args = {0xA0A0A0A0, 1, 0x80000000, 0xFFFFFFFF}, .status = c.status, .k0 = c.k0,
                 .stop_at = LOAD});
    board.load_raw(program("hello.bin"), LOAD);
    const EndState end = board.run();
    ASSERT_EQ(end.kind, EndKind::stopped_at) << end.message;
    EXPECT_EQ(end.registers.pc, LOAD);
    EXPECT_EQ(end.registers.status, c.status);
    EXPECT_EQ(end.registers.config, c.config);
    EXPECT_EQ(end.registers.a, (std::array<uint32_t, 4>{0xA0A0A0A0, 1, 0x80000000, 0xFFFFFFFF}));
    EXPECT_EQ(board.console(), "");
  }
}

TEST(Board, StopAtStopsBeforeTheInstructionThere) {
  const std::vector<uint8_t> image = program("hello.bin");
  uint32_t first_store = 0;
  // Finds the first store of register 8 through register 24 by its encoding. Zero can mean "not
  // found yet" because a found address is at least LOAD.
  for (size_t i = 0; i < image.size() && first_store == 0; i += 4)
    if (test::word_at(image, i) == test::sw(8, 0, 24)) first_store = LOAD + i;
  ASSERT_NE(first_store, 0u);

  Board board({.stop_at = first_store});
  board.load_raw(image, LOAD);
  const EndState end = board.run();
  EXPECT_EQ(end.kind, EndKind::stopped_at);
  EXPECT_EQ(end.registers.pc, first_store);
  EXPECT_EQ(board.console(), "");
  // The store would have been the second record; its absence shows that the instruction at stop_at
  // did not run.
  ASSERT_EQ(board.uart_accesses().size(), 1u) << "only the poll before the store";
}

TEST(Board, FaultsOnUnmappedAccessesAndExceptions) {
  using namespace test;
  struct Case {
    const char *name;
    std::vector<uint8_t> image;
    const char *message;
  };
  // RAM is 64 MiB by default, so 0x84000000 is the first byte past its end. HALT and NOP follow
  // the faulting instruction in most rows, so that one which went unnoticed would end as a halt
  // and fail the check on the kind. The unaligned accesses go to 0x80000002 and 0x80000001, inside
  // RAM, which leaves alignment as the one thing wrong.
  const Case cases[] = {
      {"load past the end of RAM", words({lui(8, 0x8400), lw(9, 0, 8), HALT, NOP}),
       "unmapped load of 4 bytes at 0x"},
      {"store to a hole in the physical map", words({lui(8, 0xB000), sw(9, 0, 8), HALT, NOP}),
       "unmapped store of 4 bytes at 0x"},
      {"jump to no memory", words({lui(8, 0x9000), jr(8), NOP}), "unmapped instruction fetch"},
      {"syscall", words({0x0000000C, HALT, NOP}), "exception 17 (syscall) in the block at 0x80060000"},
      {"break", words({NOP, 0x0000000D, HALT, NOP}), "exception 18 (break) in the block at 0x80060000"},
      {"reserved instruction", words({0xEC000000, HALT, NOP}), "exception 20 (reserved instruction)"},
      {"coprocessor 1 without an FPU", words({0x46000000, HALT, NOP}), "exception 19 (coprocessor unusable)"},
      {"unaligned store", words({lui(8, 0x8000), sw(9, 2, 8), HALT, NOP}), "exception 13 (address error (store))"},
      {"unaligned load", words({lui(8, 0x8000), lw(9, 1, 8), HALT, NOP}), "(address error (load or fetch))"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const EndState end = run_raw(c.image);
    EXPECT_EQ(end.kind, EndKind::fault);
    EXPECT_NE(end.message.find(c.message), std::string::npos) << end.message;
  }
}

TEST(Board, BudgetEndsARunThatNeverHalts) {
  // A branch-to-self with work in its delay slot is no idle loop.
  // (Not at the entry: coming back to 0x80060000 would be a hand-off.)
  const std::vector<uint8_t> spin = words({test::NOP, test::HALT, 0x25290001 /* addiu t1, t1, 1 */});
  for (uint64_t budget : {uint64_t{1}, uint64_t{1000}, uint64_t{10'000'000}}) {
    const EndState end = run_raw(spin, {.budget = budget});
    EXPECT_EQ(end.kind, EndKind::budget) << budget;
    EXPECT_LE(end.instructions, budget);
    // The run ends on a block boundary, so it may fall short of the budget: for 1000, anything
    // from 998 to 1000 passes, and for 1 even a count of 0.
    EXPECT_GE(end.instructions + 2, budget) << "counted per two-instruction block";
  }
}

TEST(Board, NeverWrittenRamHoldsThePatternAndWritesShow) {
  Board fresh;
  // Covers the whole default RAM of a board with nothing loaded.
  EXPECT_TRUE(fresh.holds_pattern(0x80000000, 64u << 20));

  Board board;
  const std::vector<uint8_t> image = program("relocate.bin");
  board.load_raw(image, LOAD);
  ASSERT_EQ(board.run().kind, EndKind::hand_off);
  // The copy at the link address, seen alike through KSEG0, KSEG1 and physically.
  EXPECT_EQ(board.read_memory(LINK, image.size()), image);
  EXPECT_EQ(board.read_memory(0xA1800000, image.size()), image);
  EXPECT_EQ(board.read_memory(0x01800000, image.size()), image);
  // The last word of the copy must differ from the pattern, which also shows that holds_pattern
  // can answer false.
  EXPECT_FALSE(board.holds_pattern(LINK + image.size() - 4, 4));
  // Untouched: below the image, between its end and the copy, and after the copy.
  EXPECT_TRUE(board.holds_pattern(0x80000000, 0x60000));
  // The gap runs from 0x80060180 to 0x81800000, so a copy that wrote below its target or a stray
  // store after the image would show here.
  EXPECT_TRUE(board.holds_pattern(LOAD + image.size(), LINK - LOAD - image.size()));
  // This range includes the stack pointer reported at the hand-off, 0x81CCE990, so the check also
  // fails if the loader pushes anything there.
  EXPECT_TRUE(board.holds_pattern(LINK + image.size(), (64u << 20) - 0x01800000 - image.size()));
  // The kernel over the image's start; the rest of the loaded image is as loaded.
  const std::vector<uint8_t> kernel(image.end() - 0x60, image.end());
  EXPECT_EQ(board.read_memory(LOAD, 0x60), kernel);
  // Offset 0x60 is the first word the kernel does not cover, so a copy one word too long fails
  // here.
  EXPECT_EQ(board.read_word(LOAD + 0x60), test::word_at(image, 0x60));
}

TEST(Board, PatternIsNonZeroAndVariesWithTheAddress) {
  uint32_t zeros = 0, same_as_previous = 0;
  for (uint32_t a = 0; a < 0x10000; ++a) {
    zeros += Board::pattern_byte(a) == 0;
    // The test for a > 0 keeps a - 1 from wrapping round at the first address.
    same_as_previous += a > 0 && Board::pattern_byte(a) == Board::pattern_byte(a - 1);
  }
  // With no zero byte in the pattern, memory that a program cleared cannot pass for memory it did
  // not touch.
  EXPECT_EQ(zeros, 0u);
  // Fewer than 1024 of the 65536 bytes may equal the byte before them, so long runs of one value
  // fail.
  EXPECT_LT(same_as_previous, 0x10000u / 64);
  // Pages do not repeat each other.
  EXPECT_NE(Board(Config{}).read_memory(0x80001000, 64), Board(Config{}).read_memory(0x80002000, 64));
}

TEST(Board, MemoryReadsOutsideRamThrow) {
  // With 1 MiB of RAM the last byte is at 0x800FFFFF: 16 bytes from 0x800FFFF0 just fit, and the
  // 17th is outside. The physical address 0x00100000 below is the first byte past the end.
  Board board({.ram_size = 1u << 20});
  EXPECT_NO_THROW(board.read_memory(0x800FFFF0, 16));
  EXPECT_THROW(board.read_memory(0x800FFFF0, 17), std::out_of_range);
  EXPECT_THROW(board.read_word(0xC0000000), std::out_of_range);
  EXPECT_THROW(board.holds_pattern(0x00100000, 1), std::out_of_range);
}

TEST(Board, RejectsABadConfiguration) {
  EXPECT_THROW(Board({.ram_size = 0}), std::invalid_argument);
  // 64 KiB and one byte: the size is in range but not a multiple of the page size.
  EXPECT_THROW(Board({.ram_size = 0x10001}), std::invalid_argument);
  EXPECT_THROW(Board({.ram_size = RAM_SIZE_MAX + 0x1000}), std::invalid_argument);
  // K0 is a three-bit field, so 7 is the largest value that fits.
  EXPECT_THROW(Board({.k0 = 8}), std::invalid_argument);
  Board board;
  // Running with no image is a misuse of the class and throws; it is not reported as an end state.
  EXPECT_THROW(board.run(), std::logic_error) << "nothing loaded";
}

}  // namespace
}  // namespace boardsim
