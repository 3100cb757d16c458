// Decoding in the simulator: streams that must fail with a data error, and streams that
// must succeed although they end early or carry more than the kernel needs. Every stream is
// made by the SDK's encoder and then cut or patched, and linked with --stream so that
// IMAGE_END follows it.
#include <gtest/gtest.h>

#include <functional>

#include "flow_support.h"

namespace system_test::flow {
namespace {

constexpr std::size_t KERNEL_SIZE = 16384;

// One kernel and its streams, without and with an end marker.
struct streams {
  std::vector<uint8_t> kernel, plain, marked;
};

streams make_streams(const scratch_directory &scratch) {
  streams s;
  s.kernel = kernel_like_bytes(KERNEL_SIZE, 3);
  s.plain = compress(scratch.path(), s.kernel);
  s.marked = compress(scratch.path(), s.kernel, {}, true);
  return s;
}

built_image image_of(const scratch_directory &scratch, const std::vector<uint8_t> &stream) {
  image_test::write_bytes(scratch / "stream.lzma", stream);
  return build_from_stream(scratch / "image", scratch / "stream.lzma");
}

std::vector<uint8_t> first(const std::vector<uint8_t> &bytes, std::size_t count) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)};
}

// ---- Data errors ----

enum class output { none, part, whole_kernel };

struct data_error_case {
  const char *name;
  std::function<std::vector<uint8_t>(const streams &)> stream;
  output expected;  // what the output area holds at the halt
};

void PrintTo(const data_error_case &c, std::ostream *out) { *out << c.name; }

class DataError : public ::testing::TestWithParam<data_error_case> {};

TEST_P(DataError, FailsAndHaltsWithoutDone) {
  const data_error_case &c = GetParam();
  scratch_directory scratch;
  const streams s = make_streams(scratch);
  const std::vector<uint8_t> stream = c.stream(s);
  const built_image image = image_of(scratch, stream);
  ASSERT_EQ(image["IMAGE_END"] - image["STREAM_START"], stream.size());

  const auto boot = boot_raw(image.raw, small_boot());
  ASSERT_EQ(boot.end.kind, boardsim::EndKind::halt) << boot.end.message;
  EXPECT_FALSE(boot.end.hand_off.has_value());
  EXPECT_EQ(boot.board->console(), data_error_transcript());
  EXPECT_TRUE(kernel_cache_events(*boot.board).empty());

  const uint32_t kernel_size =
      stream[5] | stream[6] << 8 | stream[7] << 16 | uint32_t{stream[8]} << 24;
  switch (c.expected) {
    case output::none:
      EXPECT_EQ(changed_since_load(*boot.board, image.raw, 0, kernel_size), "");
      break;
    case output::part: {
      // What was decoded before the missing byte stays.
      const std::size_t produced = produced_prefix(*boot.board, s.kernel);
      EXPECT_GT(produced, KERNEL_SIZE / 8);
      EXPECT_LT(produced, KERNEL_SIZE);
      break;
    }
    case output::whole_kernel:
      EXPECT_EQ(produced_prefix(*boot.board, s.kernel), KERNEL_SIZE);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DataError,
    ::testing::Values(
        // The range decoder starts on 5 bytes.
        data_error_case{"no_byte_after_header",
                        [](const streams &s) { return first(s.plain, 13); }, output::none},
        data_error_case{"one_byte_after_header",
                        [](const streams &s) { return first(s.plain, 14); }, output::none},
        data_error_case{"four_bytes_after_header",
                        [](const streams &s) { return first(s.plain, 17); }, output::none},
        data_error_case{"cut_at_half",
                        [](const streams &s) { return first(s.plain, s.plain.size() / 2); },
                        output::part},
        // The decoder takes every byte that the encoder wrote, the last one included.
        data_error_case{"last_byte_missing",
                        [](const streams &s) { return first(s.plain, s.plain.size() - 1); },
                        output::part},
        data_error_case{"size_twice_the_data",
                        [](const streams &s) { return with_decoded_size(s.plain, 2 * KERNEL_SIZE); },
                        output::whole_kernel},
        data_error_case{"size_the_largest",
                        [](const streams &s) { return with_decoded_size(s.plain, KERNEL_SIZE_MAX); },
                        output::whole_kernel},
        // The decoder's stricter checks: the first coded byte is always 0 ...
        data_error_case{"first_coded_byte_1",
                        [](const streams &s) {
                          auto bad = s.plain;
                          bad[13] = 0x01;
                          return bad;
                        },
                        output::none},
        data_error_case{"first_coded_byte_ff",
                        [](const streams &s) {
                          auto bad = s.plain;
                          bad[13] = 0xFF;
                          return bad;
                        },
                        output::none},
        // ... and the code is 0 once an end marker has been decoded (this change leaves
        // the marker itself intact and only the code non-zero).
        data_error_case{"code_not_0_after_end_marker",
                        [](const streams &s) {
                          auto bad = with_decoded_size(s.marked, KERNEL_SIZE + 1);
                          bad.back() ^= 0x80;
                          return bad;
                        },
                        output::whole_kernel}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Successful streams that are not simply the kernel's exact encoding ----

struct success_case {
  const char *name;
  bool end_marker;
  int64_t size_change;        // added to the kernel's size in the header
  std::size_t trailing_junk;  // bytes appended after the stream
};

void PrintTo(const success_case &c, std::ostream *out) { *out << c.name; }

class EarlyOrExtraEnd : public ::testing::TestWithParam<success_case> {};

TEST_P(EarlyOrExtraEnd, BootsWithTheHeaderSizeForTheCacheStep) {
  const success_case &c = GetParam();
  scratch_directory scratch;
  const streams s = make_streams(scratch);
  const uint32_t size = static_cast<uint32_t>(int64_t{KERNEL_SIZE} + c.size_change);
  std::vector<uint8_t> stream = with_decoded_size(c.end_marker ? s.marked : s.plain, size);
  for (std::size_t i = 0; i < c.trailing_junk; ++i) stream.push_back(static_cast<uint8_t>(0xA5 ^ i));
  const built_image image = image_of(scratch, stream);

  const auto boot = boot_raw(image.raw, small_boot());
  ASSERT_EQ(boot.end.kind, boardsim::EndKind::hand_off) << boot.end.message;
  EXPECT_EQ(boot.board->console(), good_boot_transcript());

  // The kernel's bytes up to the end marker or the size, whichever comes first; the rest of
  // the kernel region as it was.
  const uint32_t decoded = std::min<uint32_t>(size, KERNEL_SIZE);
  EXPECT_TRUE(boot.board->read_memory(LOAD_ADDRESS, decoded) == first(s.kernel, decoded));
  EXPECT_EQ(changed_since_load(*boot.board, image.raw, decoded, size + 4096), "");

  const uint32_t last_line = (LOAD_ADDRESS + size - 1) & ~(CACHE_LINE - 1);
  EXPECT_EQ(check_line_pairs(kernel_cache_events(*boot.board), LOAD_ADDRESS, last_line), "");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EarlyOrExtraEnd,
    ::testing::Values(
        // The limit is reached first: the end marker behind it is never read.
        success_case{"end_marker_after_the_last_byte", true, 0, 0},
        // The end marker comes first: the bytes past it keep what they held, the loaded
        // image's bytes and, further up, RAM never written.
        success_case{"end_marker_one_byte_early", true, 1, 0},
        success_case{"end_marker_mid_line_early", true, 45, 0},
        success_case{"end_marker_far_early", true, 0x10000, 0},
        // Bytes after the last one that the decoder needs are never looked at.
        success_case{"junk_after_the_stream", false, 0, 64},
        // A size below the stream's content: decoding stops at the limit, inside a match
        // or not, and is a success.
        success_case{"size_short_of_the_content", false, -1000, 0},
        success_case{"size_of_one_byte", false, 1 - int64_t{KERNEL_SIZE}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A run of equal bytes is coded as long matches; a limit that falls inside one cuts it
// exactly there.
TEST(MatchAtTheLimit, IsCutAfterExactlyKernelSizeBytes) {
  scratch_directory scratch;
  const std::vector<uint8_t> zeros(4096, 0);
  const std::vector<uint8_t> stream = compress(scratch.path(), zeros);
  for (const uint32_t size : {1000u, 1001u, 4095u}) {
    SCOPED_TRACE(size);
    const built_image image = image_of(scratch, with_decoded_size(stream, size));
    const auto boot = boot_raw(image.raw, small_boot());
    ASSERT_EQ(boot.end.kind, boardsim::EndKind::hand_off) << boot.end.message;
    EXPECT_EQ(boot.board->console(), good_boot_transcript());
    EXPECT_TRUE(boot.board->read_memory(LOAD_ADDRESS, size) == first(zeros, size));
    EXPECT_EQ(changed_since_load(*boot.board, image.raw, size, size + 64), "");
  }
}

}  // namespace
}  // namespace system_test::flow
