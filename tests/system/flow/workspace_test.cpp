// The decoder's probability workspace above the stack: filled up to the size that the
// stream's lc + lp gives, and not one byte further.
#include <gtest/gtest.h>

#include "flow_support.h"

namespace system_test::flow {
namespace {

constexpr uint32_t RAM_SIZE = 64u << 20;
constexpr uint32_t RAM_END = 0x80000000 + RAM_SIZE;

struct workspace_case {
  uint8_t properties;
  unsigned lc, lp, pb;
};

void PrintTo(const workspace_case &c, std::ostream *out) {
  *out << "properties " << unsigned{c.properties};
}

class Workspace : public ::testing::TestWithParam<workspace_case> {};

TEST_P(Workspace, EndsWhereTheLiteralBitsSay) {
  const workspace_case &c = GetParam();
  scratch_directory scratch;
  const auto kernel = kernel_like_bytes(3000, 5);
  image_test::write_bytes(scratch / "kernel", kernel);
  const built_image image = build_from_kernel(
      scratch / "image", scratch / "kernel",
      {"--lc", std::to_string(c.lc), "--lp", std::to_string(c.lp), "--pb", std::to_string(c.pb),
       "--ram-size", std::to_string(RAM_SIZE)});
  ASSERT_EQ(image.raw[image.stream_offset()], c.properties);

  boardsim::Config config;
  config.ram_size = RAM_SIZE;
  const auto boot = boot_raw(image.raw, small_boot(config));
  ASSERT_EQ(boot.end.kind, boardsim::EndKind::hand_off) << boot.end.message;
  EXPECT_EQ(boot.board->console(), good_boot_transcript());
  EXPECT_TRUE(boot.board->read_memory(LOAD_ADDRESS, kernel.size()) == kernel);

  const uint32_t end = image["STACK_TOP"] + workspace_bytes(c.lc, c.lp);
  ASSERT_LE(end, RAM_END);
  // The last counter was written (filled with its start value, at least) ...
  EXPECT_FALSE(boot.board->holds_pattern(end - 4, 4)) << "the workspace's last counter unused";
  // ... and nothing above it, up to the end of RAM.
  EXPECT_TRUE(boot.board->holds_pattern(end, RAM_END - end));
}

// An image built for a RAM that ends exactly where its lc 8 lp 3 workspace does boots and
// fills that workspace to its last byte; the same image with lc 8 lp 4 in its header, one
// literal bit more, is refused with nothing written from STACK_TOP on. The board has more
// RAM than the image was built for, so a store past RAM_END would show.
TEST(WorkspaceAtRamEnd, JustFitsOrIsRefused) {
  scratch_directory scratch;
  const auto kernel = kernel_like_bytes(3000, 9);
  image_test::write_bytes(scratch / "kernel", kernel);
  const std::vector<std::string> bits = {"--lc", "8", "--lp", "3", "--pb", "0"};
  const built_image sized = build_from_kernel(scratch / "sizing", scratch / "kernel", bits);
  const uint32_t workspace_end = sized["STACK_TOP"] + workspace_bytes(8, 3);
  std::vector<std::string> exact = bits;
  exact.insert(exact.end(), {"--ram-size", std::to_string(workspace_end - 0x80000000)});
  const built_image image = build_from_kernel(scratch / "image", scratch / "kernel", exact);
  ASSERT_EQ(image["STACK_TOP"], sized["STACK_TOP"]);
  ASSERT_EQ(image["RAM_END"], workspace_end);
  ASSERT_EQ(image["WORKSPACE_END"], workspace_end);
  ASSERT_EQ(image.raw[image.stream_offset()], 8 + 3 * 9);

  const boardsim::Config config = small_boot();
  const uint32_t board_ram_end = 0x80000000 + config.ram_size;
  ASSERT_GT(board_ram_end, workspace_end);
  {
    const auto boot = boot_raw(image.raw, config);
    ASSERT_EQ(boot.end.kind, boardsim::EndKind::hand_off) << boot.end.message;
    EXPECT_EQ(boot.board->console(), good_boot_transcript());
    EXPECT_TRUE(boot.board->read_memory(LOAD_ADDRESS, kernel.size()) == kernel);
    EXPECT_FALSE(boot.board->holds_pattern(workspace_end - 4, 4)) << "the workspace's last counter unused";
    EXPECT_TRUE(boot.board->holds_pattern(workspace_end, board_ram_end - workspace_end));
  }
  {
    const std::vector<uint8_t> refused = patch_stream(image, 0, {8 + 4 * 9});
    const auto boot = boot_raw(refused, config);
    ASSERT_EQ(boot.end.kind, boardsim::EndKind::halt) << boot.end.message;
    EXPECT_EQ(boot.board->console(), BANNER + "Incorrect LZMA stream properties!\n\r" + HALTED);
    EXPECT_TRUE(boot.board->holds_pattern(image["STACK_TOP"], board_ram_end - image["STACK_TOP"]));
    EXPECT_EQ(changed_since_load(*boot.board, refused, 0, KERNEL_SIZE_MAX), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Properties, Workspace,
                         ::testing::Values(workspace_case{0, 0, 0, 0}, workspace_case{0x6D, 1, 2, 2},
                                           workspace_case{224, 8, 4, 4}),
                         [](const auto &info) {
                           return "properties_" + std::to_string(info.param.properties);
                         });

}  // namespace
}  // namespace system_test::flow
