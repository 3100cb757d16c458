// The reference-size kernel, booted once: its header, its bytes, every one of its cache
// lines, the transcript and the state in which the kernel starts.
#include <gtest/gtest.h>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "flow_support.h"

namespace system_test::flow {
namespace {

constexpr uint32_t REFERENCE_KERNEL_SIZE = 15'926'561;
constexpr uint32_t REFERENCE_LAST_LINE = 0x80F90520;
constexpr uint32_t REFERENCE_LINES = 497'706;
constexpr uint32_t STATUS = 12, CONFIG = 16;

// Compressing the reference kernel takes about 20 s and booting it about 15 s: both are
// done once for the whole binary.
class ReferenceBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      scratch_ = std::make_unique<scratch_directory>();
      const fs::path kernel_file = *scratch_ / "reference kernel.bin";
      const auto made = image_test::run({REFERENCE_KERNEL_TOOL, kernel_file.string()});
      if (made.status != 0) throw std::runtime_error("reference-kernel failed: " + made.output);
      kernel_ = image_test::read_bytes(kernel_file);
      image_ = std::make_unique<built_image>(build_from_kernel(*scratch_ / "image", kernel_file));
      boardsim::Config config;
      config.args = ARGS;
      boot_ = std::make_unique<boot_result>(boot_elf(image_->elf, config));
    } catch (const std::exception &error) {
      setup_error_ = error.what();
    }
  }
  static void TearDownTestSuite() {
    boot_.reset();
    image_.reset();
    scratch_.reset();
  }

  static constexpr std::array<uint32_t, 4> ARGS = {0x00000003, 0x81FFFFF0, 0x00010000,
                                                   0x7FFFFFFF};
  static inline std::unique_ptr<scratch_directory> scratch_;
  static inline std::vector<uint8_t> kernel_;
  static inline std::unique_ptr<built_image> image_;
  static inline std::unique_ptr<boot_result> boot_;
  static inline std::string setup_error_;
};

// One test, so that ctest (one process per test) boots the reference image only once.
TEST_F(ReferenceBoot, BytesCacheLinesTranscriptAndHandOff) {
  ASSERT_EQ(setup_error_, "");
  ASSERT_EQ(kernel_.size(), REFERENCE_KERNEL_SIZE);
  const built_image &image = *image_;
  const boardsim::Board &board = *boot_->board;

  {
    SCOPED_TRACE("the stream header as the tool wrote it");
    const std::vector<uint8_t> expected{0x6D, 0x00, 0x00, 0x80, 0x00, 0x21, 0x05,
                                        0xF3, 0x00, 0x00, 0x00, 0x00, 0x00};
    const auto begin = image.raw.begin() + image.stream_offset();
    EXPECT_EQ(std::vector<uint8_t>(begin, begin + STREAM_HEADER_SIZE), expected);
  }

  ASSERT_EQ(boot_->end.kind, boardsim::EndKind::hand_off) << boot_->end.message;
  EXPECT_EQ(board.console(), good_boot_transcript());

  {
    SCOPED_TRACE("the kernel region");
    EXPECT_TRUE(board.read_memory(LOAD_ADDRESS, kernel_.size()) == kernel_)
        << "the unpacked kernel differs from the reference kernel";
    // Past the kernel (and past the loaded image, which is shorter) up to LINK_BASE.
    EXPECT_EQ(changed_since_load(board, image.raw, REFERENCE_KERNEL_SIZE, KERNEL_SIZE_MAX), "");
  }

  {
    SCOPED_TRACE("the kernel's cache lines");
    const auto events = kernel_cache_events(board);
    EXPECT_EQ(events.size(), 2u * REFERENCE_LINES);
    EXPECT_EQ(check_line_pairs(events, LOAD_ADDRESS, REFERENCE_LAST_LINE), "");
    for (const auto &event : cache_events_from_link_base(board))
      ASSERT_LT(event.address, LINK_BASE) << std::hex << "cache op at 0x" << event.address;
    const auto &all = board.cache_events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().kind, boardsim::CacheEvent::Kind::cache) << "something after the last line";
    EXPECT_EQ(all.back().op, HIT_INVALIDATE_I);
    EXPECT_EQ(all.back().address, REFERENCE_LAST_LINE);
  }

  {
    SCOPED_TRACE("the hand-off");
    ASSERT_TRUE(boot_->end.hand_off.has_value());
    const auto &hand_off = *boot_->end.hand_off;
    EXPECT_EQ(hand_off.pc, LOAD_ADDRESS);
    EXPECT_EQ(hand_off.a, ARGS);
    EXPECT_EQ(hand_off.sp, image["STACK_TOP"] - 16);
    // Coprocessor 0 as startup left it: CU0 and BEV, interrupts, EXL, ERL and user mode
    // off; KSEG0 cacheable write-back. Nothing after startup writes it.
    EXPECT_EQ(hand_off.status, 0x10400000u);
    EXPECT_EQ(hand_off.config & 7, 3u);
    std::optional<uint32_t> status_written, config_written;
    for (const auto &write : board.cp0_writes()) {
      EXPECT_LT(write.pc, LINK_BASE) << "coprocessor 0 written by the relocated loader";
      if (write.select != 0) continue;
      if (write.reg == STATUS) status_written = write.value;
      if (write.reg == CONFIG) config_written = write.value;
    }
    ASSERT_TRUE(status_written && config_written);
    EXPECT_EQ(hand_off.status, *status_written);
    EXPECT_EQ(hand_off.config & 7, *config_written & 7);
  }
}

}  // namespace
}  // namespace system_test::flow
