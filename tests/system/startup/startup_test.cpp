// The entry routine booted in the simulator and stopped at boot_main: what it copied, the
// cache record over the copy, the cleared cells, the stack, the boot arguments and the
// processor state, for each place the image may run from.
#include <gtest/gtest.h>

#include <algorithm>

#include "startup_images.h"

namespace system_test {
namespace {

using boardsim::EndKind;

struct Cp0 {
  uint32_t reg, select, value;
  bool operator==(const Cp0 &) const = default;
};

std::vector<Cp0> cp0_writes(const boardsim::Board &board) {
  std::vector<Cp0> writes;
  for (const auto &write : board.cp0_writes()) writes.push_back({write.reg, write.select, write.value});
  return writes;
}

void PrintTo(const Cp0 &write, std::ostream *out) {
  *out << "$" << std::dec << write.reg << "," << write.select << " := 0x" << std::hex
       << write.value << std::dec;
}

// The processor set-up, in its order: watch pair, Cause, Status, Config, Count, Compare.
std::vector<Cp0> expected_setup(uint32_t status, uint32_t config) {
  return {{18, 0, 0}, {19, 0, 0}, {13, 0, 0}, {12, 0, status}, {16, 0, config}, {9, 0, 0}, {11, 0, 0}};
}

boardsim::Config stop_at_boot_main(const built_image &image) {
  boardsim::Config config;
  config.args = BOOT_ARGS;
  config.stop_at = image["boot_main"];
  return config;
}

// At boot_main on every path: cells zero, the stack set, a0..a3 as passed, and (unless the
// image was loaded there) the stack and the RAM above it never written.
void expect_ready_for_boot_main(const boot_result &boot, const built_image &image,
                                bool stack_was_free = true) {
  ASSERT_EQ(boot.end.kind, EndKind::stopped_at) << boot.end.message;
  const auto &registers = boot.end.registers;
  EXPECT_EQ(registers.pc, image["boot_main"]);
  EXPECT_EQ(registers.sp, image["STACK_TOP"] - 16);
  EXPECT_EQ(registers.a, BOOT_ARGS);
  EXPECT_EQ(boot.board->read_memory(image["BSS_START"], 32), std::vector<uint8_t>(32, 0));
  if (stack_was_free) {
    EXPECT_TRUE(boot.board->holds_pattern(image["BSS_END"],
                                          image["STACK_TOP"] - image["BSS_END"] + 4096));
  }
}

enum class loader { elf, raw };

class StartupFromLoadAddress : public testing::TestWithParam<loader> {};

TEST_P(StartupFromLoadAddress, CopiesSpanSyncsCachesClearsCellsAndJumps) {
  const auto &image = small_image(image_end::in_line);
  const uint32_t length = image["IMAGE_END"] - LINK_BASE;
  const uint32_t bss_start = image["BSS_START"];
  const auto boot = GetParam() == loader::elf ? boot_elf(image.elf, stop_at_boot_main(image))
                                              : boot_raw(image.raw, stop_at_boot_main(image));
  expect_ready_for_boot_main(boot, image);
  const auto &board = *boot.board;

  EXPECT_EQ(board.read_memory(LINK_BASE, length), image.raw);
  ASSERT_GT(bss_start, image["IMAGE_END"]);
  EXPECT_EQ(board.read_memory(image["IMAGE_END"], bss_start - image["IMAGE_END"]),
            gap_source_pattern(image, LOAD_ADDRESS));
  // The source is only read, and nothing but the copy and the cells is written: every
  // other byte of RAM holds what it held at entry.
  EXPECT_EQ(board.read_memory(LOAD_ADDRESS, length), image.raw);
  const uint32_t ram_end = 0x80000000 + boardsim::Config{}.ram_size;
  EXPECT_TRUE(board.holds_pattern(0x80000000, LOAD_ADDRESS - 0x80000000));
  EXPECT_TRUE(board.holds_pattern(LOAD_ADDRESS + length, LINK_BASE - (LOAD_ADDRESS + length)));
  EXPECT_TRUE(board.holds_pattern(image["BSS_END"], ram_end - image["BSS_END"]));

  EXPECT_EQ(check_span_sync(board.cache_events(), bss_start), "");

  const auto &registers = boot.end.registers;
  EXPECT_EQ(registers.status, 0x10400000u);
  EXPECT_EQ(registers.config & 7, 3u);
  EXPECT_EQ(registers.cause, 0u);
  EXPECT_EQ(registers.compare, 0u);
  EXPECT_EQ(registers.watch_lo, 0u);
  EXPECT_EQ(registers.watch_hi, 0u);
  EXPECT_EQ(cp0_writes(board), expected_setup(0x10400000, registers.config));
  // The cache mode is set before the copy goes through the cache.
  ASSERT_FALSE(board.cp0_writes().empty());
  ASSERT_FALSE(board.cache_events().empty());
  EXPECT_LT(board.cp0_writes().back().order, board.cache_events().front().order);
}

INSTANTIATE_TEST_SUITE_P(Loaders, StartupFromLoadAddress, testing::Values(loader::elf, loader::raw),
                         [](const auto &info) { return info.param == loader::elf ? "elf" : "raw"; });

TEST(StartupProcessorState, StatusGetsCu0AndLosesModeLevelsAndInterruptEnable) {
  const auto &image = small_image(image_end::on_line);
  const struct {
    uint32_t entry, expected;
  } cases[] = {
      {0x00400004, 0x10400000},  // BEV and ERL
      {0x0040FF03, 0x1040FF00},  // interrupt mask kept, EXL and IE off
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "Status at entry 0x" << c.entry);
    auto config = stop_at_boot_main(image);
    config.status = c.entry;
    const auto boot = boot_raw(image.raw, config);
    ASSERT_EQ(boot.end.kind, EndKind::stopped_at) << boot.end.message;
    EXPECT_EQ(boot.end.registers.status, c.expected);
    EXPECT_EQ(cp0_writes(*boot.board), expected_setup(c.expected, boot.end.registers.config));
  }
}

TEST(StartupProcessorState, ConfigGetsWriteBackKseg0AndKeepsEveryOtherBit) {
  const auto &image = small_image(image_end::on_line);
  for (const uint32_t k0 : {0u, 2u, 3u, 7u}) {
    SCOPED_TRACE(testing::Message() << "K0 at entry " << k0);
    boardsim::Config at_entry;
    at_entry.k0 = k0;
    at_entry.stop_at = LOAD_ADDRESS;  // before the first instruction runs
    const auto entry = boot_raw(image.raw, at_entry);
    ASSERT_EQ(entry.end.kind, EndKind::stopped_at) << entry.end.message;
    const uint32_t before = entry.end.registers.config;
    ASSERT_EQ(before & 7, k0);

    auto config = stop_at_boot_main(image);
    config.k0 = k0;
    const auto boot = boot_raw(image.raw, config);
    ASSERT_EQ(boot.end.kind, EndKind::stopped_at) << boot.end.message;
    const uint32_t after = (before & ~7u) | 3;
    EXPECT_EQ(boot.end.registers.config, after);
    // With K0 3 already, the very value read is written back.
    EXPECT_EQ(cp0_writes(*boot.board), expected_setup(0x10400000, after));
  }
}

TEST(StartupAtLinkBase, CopiesNothingSyncsNothingButClearsCellsAndJumps) {
  const auto &image = small_image(image_end::in_line);
  const uint32_t length = image["IMAGE_END"] - LINK_BASE;
  const uint32_t gap = image["BSS_START"] - image["IMAGE_END"];
  const auto boot = boot_raw(image.raw, stop_at_boot_main(image), LINK_BASE);
  expect_ready_for_boot_main(boot, image);
  const auto &board = *boot.board;

  EXPECT_TRUE(board.cache_events().empty()) << board.cache_events().size() << " events";
  EXPECT_EQ(board.read_memory(LINK_BASE, length), image.raw);
  EXPECT_TRUE(board.holds_pattern(image["IMAGE_END"], gap));
  EXPECT_TRUE(board.holds_pattern(LOAD_ADDRESS, length + gap));
  // The processor is set up on this path too.
  EXPECT_EQ(cp0_writes(board), expected_setup(0x10400000, boot.end.registers.config));

  boardsim::Config config;
  config.args = BOOT_ARGS;
  const auto full = boot_raw(image.raw, config, LINK_BASE);
  ASSERT_EQ(full.end.kind, EndKind::hand_off) << full.end.message;
  EXPECT_EQ(full.board->console(), good_boot_transcript());
  EXPECT_EQ(full.end.registers.a, BOOT_ARGS);
}

// Loaded above LINK_BASE, the image's tail overlaps the start of the relocation span, and
// the upward copy reads each word before it writes there. The simulator has no caches: it
// fetches the running copy loop from memory again on every pass, where a board runs it from
// the instruction cache, so an overlap reaching the loop would overwrite it here and not on
// a board. The overlaps below stop short of the loop.
TEST(StartupAboveLinkBase, OverlappingImageIsCopiedWhole) {
  const auto &image = small_image(image_end::in_line);
  const uint32_t length = image["IMAGE_END"] - LINK_BASE;
  const uint32_t bss_start = image["BSS_START"];
  const uint32_t loop = copy_loop_offset(image.raw);
  ASSERT_GT(loop, 4u);
  for (const uint32_t overlap : {4u, loop & ~3u}) {
    SCOPED_TRACE(testing::Message() << "overlap " << overlap << " bytes, copy loop at " << loop);
    const uint32_t loaded = bss_start - overlap;
    const auto boot = boot_raw(image.raw, stop_at_boot_main(image), loaded);
    // The loaded image lies over the stack here.
    expect_ready_for_boot_main(boot, image, false);
    EXPECT_EQ(boot.board->read_memory(LINK_BASE, length), image.raw);
    EXPECT_EQ(boot.board->read_memory(image["IMAGE_END"], bss_start - image["IMAGE_END"]),
              gap_source_pattern(image, loaded));
    EXPECT_EQ(check_span_sync(boot.board->cache_events(), bss_start), "");
  }
}

}  // namespace
}  // namespace system_test
