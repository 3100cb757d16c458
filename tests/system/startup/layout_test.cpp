// The link layout as the entry routine uses it on a board: the relocation span, its
// alignment gap and its cache lines for an image that ends on a line and one that does not,
// and the reference-size kernel's image.
#include <gtest/gtest.h>

#include "startup_images.h"

namespace system_test {
namespace {

using boardsim::EndKind;

// Booted the default way, from the ELF container, all the way to the hand-off.
class SpanLayout : public testing::TestWithParam<image_end> {};

TEST_P(SpanLayout, SpanGapAndLinesFollowTheImageEnd) {
  const auto &image = small_image(GetParam());
  const uint32_t image_end = image["IMAGE_END"];
  const uint32_t bss_start = image["BSS_START"];
  const uint32_t length = image_end - LINK_BASE;
  EXPECT_EQ(bss_start, (image_end + 31) & ~31u);
  if (GetParam() == image_end::on_line) {
    EXPECT_EQ(bss_start, image_end);  // no gap: the span is the image
  } else {
    EXPECT_NE(image_end % 4, 0u);  // the span's last word holds image and gap bytes
  }
  EXPECT_EQ(image["RELOCATION_SPAN"], bss_start - LINK_BASE);

  boardsim::Config config;
  config.args = BOOT_ARGS;
  const auto boot = boot_elf(image.elf, config);
  ASSERT_EQ(boot.end.kind, EndKind::hand_off) << boot.end.message;
  EXPECT_EQ(boot.board->console(), good_boot_transcript());

  EXPECT_EQ(boot.board->read_memory(LINK_BASE, length), image.raw);
  EXPECT_EQ(boot.board->read_memory(image_end, bss_start - image_end),
            gap_source_pattern(image, LOAD_ADDRESS));
  EXPECT_EQ(check_span_sync(loaded_image_events(*boot.board), bss_start), "");
}

INSTANTIATE_TEST_SUITE_P(ImageEnds, SpanLayout,
                         testing::Values(image_end::on_line, image_end::in_line),
                         [](const auto &info) { return std::string(to_string(info.param)); });

// The reference-size kernel (about 25 s to compress): startup's copy and cache step over a
// relocation span of about 5 MB, stopped at boot_main. The whole boot is the flow tests'.
TEST(ReferenceLayout, StartupCopiesAndSyncsTheWholeSpan) {
  const scratch_directory scratch;
  const fs::path kernel = scratch / "reference kernel";
  ASSERT_EQ(image_test::run({REFERENCE_KERNEL_TOOL, kernel.string()}).status, 0);
  const auto image = build_from_kernel(scratch / "image", kernel);
  const uint32_t image_end = image["IMAGE_END"];
  const uint32_t bss_start = image["BSS_START"];
  const uint32_t span = bss_start - LINK_BASE;
  const uint32_t length = image_end - LINK_BASE;
  ASSERT_EQ(image.raw.size(), length);
  EXPECT_EQ(image["KERNEL_SIZE"], 15'926'561u);
  EXPECT_EQ(image["STREAM_PROPERTIES"], 0x6Du);
  EXPECT_EQ(bss_start % 32, 0u);
  EXPECT_LT(bss_start - image_end, 32u);
  EXPECT_EQ(image["STACK_TOP"], bss_start + 32 + 0x2000);
  // The copy reads no further than LINK_BASE, where it begins to write.
  EXPECT_LE(LOAD_ADDRESS + span, LINK_BASE);

  boardsim::Config config;
  config.args = BOOT_ARGS;
  config.stop_at = image["boot_main"];
  const auto boot = boot_elf(image.elf, config);
  ASSERT_EQ(boot.end.kind, EndKind::stopped_at) << boot.end.message;
  EXPECT_EQ(boot.end.registers.sp, image["STACK_TOP"] - 16);
  EXPECT_EQ(boot.end.registers.a, BOOT_ARGS);

  // span / 4 words copied: the image, then the gap from the RAM after the loaded image.
  EXPECT_TRUE(boot.board->read_memory(LINK_BASE, length) == image.raw);
  EXPECT_EQ(boot.board->read_memory(image_end, bss_start - image_end),
            gap_source_pattern(image, LOAD_ADDRESS));
  // span / 32 lines, each D then I, then the one sync.
  const auto &events = boot.board->cache_events();
  EXPECT_EQ(events.size(), 2 * (span / 32) + 1);
  EXPECT_EQ(check_span_sync(events, bss_start), "");
  EXPECT_EQ(boot.board->read_memory(bss_start, 32), std::vector<uint8_t>(32, 0));
}

}  // namespace
}  // namespace system_test
