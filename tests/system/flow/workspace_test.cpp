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

INSTANTIATE_TEST_SUITE_P(Properties, Workspace,
                         ::testing::Values(workspace_case{0, 0, 0, 0}, workspace_case{0x6D, 1, 2, 2},
                                           workspace_case{224, 8, 4, 4}),
                         [](const auto &info) {
                           return "properties_" + std::to_string(info.param.properties);
                         });

}  // namespace
}  // namespace system_test::flow
