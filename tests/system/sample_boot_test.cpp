// The bundled sample kernel, booted the way a board boots it: the transcript, the kernel's
// own line, the bytes, the kernel's cache lines and the hand-off registers.
#include <gtest/gtest.h>

#include <cstdio>

#include "boot_support.h"

namespace system_test {
namespace {

TEST(SampleBoot, TranscriptBytesCacheLinesAndHandOff) {
  boardsim::Config config;
  config.args = {0x11111111, 0x82345678, 0x00000003, 0xFFFFFFFE};
  config.run_kernel = true;
  auto boot = boot_elf(DEFAULT_IMAGE_ELF, config);
  ASSERT_EQ(boot.end.kind, boardsim::EndKind::halt) << boot.end.message;
  ASSERT_TRUE(boot.end.hand_off.has_value());

  const auto map = image_test::read_map(DEFAULT_IMAGE_MAP);
  const uint32_t stack_top = static_cast<uint32_t>(map.at("STACK_TOP"));
  char kernel_line[128];
  std::snprintf(kernel_line, sizeof kernel_line,
                "sample kernel: a0=11111111 a1=82345678 a2=00000003 a3=fffffffe sp=%08x\r\n",
                stack_top - 16);
  EXPECT_EQ(boot.board->console(), good_boot_transcript() + kernel_line);

  const auto &hand_off = *boot.end.hand_off;
  EXPECT_EQ(hand_off.pc, LOAD_ADDRESS);
  EXPECT_EQ(hand_off.a, config.args);
  EXPECT_EQ(hand_off.sp, stack_top - 16);
  EXPECT_EQ(hand_off.status, 0x10400000u);
  EXPECT_EQ(hand_off.config & 7, 3u);

  const auto kernel = image_test::read_bytes(SAMPLE_KERNEL);
  EXPECT_EQ(boot.board->read_memory(LOAD_ADDRESS, kernel.size()), kernel);

  const uint32_t last = (LOAD_ADDRESS + static_cast<uint32_t>(kernel.size()) - 1) & ~31u;
  EXPECT_EQ(check_line_pairs(kernel_cache_events(*boot.board), LOAD_ADDRESS, last), "");
  // Nothing follows the kernel's last line: no sync before the jump.
  const auto &events = boot.board->cache_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, boardsim::CacheEvent::Kind::cache);
  EXPECT_EQ(events.back().address, last);
}

}  // namespace
}  // namespace system_test
