// The hand-off for small and for the largest kernels: the cache lines that cover exactly the
// kernel, the bytes past it left alone, the start message's form.
#include <gtest/gtest.h>

#include <regex>

#include "flow_support.h"

namespace system_test::flow {
namespace {

struct size_case {
  uint32_t size;
  uint32_t lines;
};

void PrintTo(const size_case &c, std::ostream *out) { *out << c.size << " bytes"; }

class SmallKernel : public ::testing::TestWithParam<size_case> {};

TEST_P(SmallKernel, CoversTheLinesThatHoldItsBytes) {
  const size_case &c = GetParam();
  scratch_directory scratch;
  const auto kernel = kernel_like_bytes(c.size, c.size);
  image_test::write_bytes(scratch / "kernel", kernel);
  const built_image image = build_from_kernel(scratch / "image", scratch / "kernel");

  boardsim::Config config;
  config.args = {0xFFFFFFFF, 0x00000000, 0x80000000, 0x0000FFFF};
  const auto boot = boot_raw(image.raw, small_boot(config));
  ASSERT_EQ(boot.end.kind, boardsim::EndKind::hand_off) << boot.end.message;
  const std::string &console = boot.board->console();
  EXPECT_EQ(console, good_boot_transcript());
  // "done!" once, on the decompression line; the address as eight lower-case hex digits.
  EXPECT_TRUE(std::regex_search(
      console, std::regex("\rDecompressing kernel\\.\\.\\. done!\n\r"
                          "Starting kernel at [0-9a-f]{8}\\.\\.\\.\n\r\n\r$")));
  EXPECT_EQ(console.find("done!"), console.rfind("done!"));

  EXPECT_TRUE(boot.board->read_memory(LOAD_ADDRESS, c.size) == kernel);
  // The loaded image's bytes right after the kernel survive: nothing written past it.
  EXPECT_EQ(changed_since_load(*boot.board, image.raw, c.size, 4096), "");

  const auto events = kernel_cache_events(*boot.board);
  EXPECT_EQ(events.size(), 2 * c.lines);
  EXPECT_EQ(check_line_pairs(events, LOAD_ADDRESS, LOAD_ADDRESS + (c.lines - 1) * CACHE_LINE), "");
  ASSERT_FALSE(boot.board->cache_events().empty());
  EXPECT_EQ(boot.board->cache_events().back().kind, boardsim::CacheEvent::Kind::cache)
      << "a sync after the kernel's last line";

  ASSERT_TRUE(boot.end.hand_off.has_value());
  EXPECT_EQ(boot.end.hand_off->pc, LOAD_ADDRESS);
  EXPECT_EQ(boot.end.hand_off->a, config.args);
  EXPECT_EQ(boot.end.hand_off->sp, image["STACK_TOP"] - 16);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallKernel,
                         ::testing::Values(size_case{1, 1}, size_case{32, 1}, size_case{33, 2},
                                           size_case{64, 2}),
                         [](const auto &info) { return std::to_string(info.param.size); });

// The largest kernel ends at 0x817FFFFF, right below the relocated loader, which it must leave
// whole. Plain repeated data keeps compression and decoding fast.
TEST(LargestKernel, EndsBelowTheLoaderAndItsLastLineIsSynced) {
  scratch_directory scratch;
  const auto block = kernel_like_bytes(4096, 11);
  std::vector<uint8_t> kernel;
  kernel.reserve(KERNEL_SIZE_MAX);
  while (kernel.size() < KERNEL_SIZE_MAX) kernel.insert(kernel.end(), block.begin(), block.end());
  kernel.resize(KERNEL_SIZE_MAX);
  // A few distinct bytes at both ends, to tell the kernel's edges apart from the repeats.
  for (uint32_t i = 0; i < 8; ++i) {
    kernel[i] = static_cast<uint8_t>(0xC0 + i);
    kernel[KERNEL_SIZE_MAX - 1 - i] = static_cast<uint8_t>(0xE0 + i);
  }
  image_test::write_bytes(scratch / "kernel", kernel);
  const built_image image = build_from_kernel(scratch / "image", scratch / "kernel");

  const auto boot = boot_raw(image.raw);
  ASSERT_EQ(boot.end.kind, boardsim::EndKind::hand_off) << boot.end.message;
  EXPECT_EQ(boot.board->console(), good_boot_transcript());
  EXPECT_TRUE(boot.board->read_memory(LOAD_ADDRESS, KERNEL_SIZE_MAX) == kernel);
  EXPECT_TRUE(boot.board->read_memory(LINK_BASE, image.raw.size()) == image.raw)
      << "the relocated loader was overwritten";

  constexpr uint32_t LAST_LINE = 0x817FFFE0;
  EXPECT_EQ(check_line_pairs(kernel_cache_events(*boot.board), LOAD_ADDRESS, LAST_LINE), "");
  const auto from_loader = cache_events_from_link_base(*boot.board);
  EXPECT_EQ(from_loader.size(), 2u * (KERNEL_SIZE_MAX / CACHE_LINE));
  for (const auto &event : from_loader)
    ASSERT_LT(event.address, LINK_BASE) << std::hex << "cache op at 0x" << event.address;
}

}  // namespace
}  // namespace system_test::flow
