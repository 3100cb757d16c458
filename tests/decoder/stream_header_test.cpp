// The 13-byte stream header: the byte reader, the fields it yields, the properties check
// and split, and the size check that keeps the kernel below the loader.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../../boot/boot.h"

namespace {

// The header read from an exact-size heap copy, so that a 14th read is a heap overflow.
struct header_read {
  stream_header header;
  uint32_t kernel_size;
  const uint8_t *start;
  const uint8_t *cursor_after;
  uint32_t remaining_after;
};

header_read read_header(const std::vector<uint8_t> &bytes, uint32_t stream_length) {
  static std::unique_ptr<uint8_t[]> copy;
  copy.reset(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  payload_cursor = copy.get();
  payload_remaining = stream_length;
  kernel_size = 0xCCCCCCCC;
  header_read result{};
  result.header = read_stream_header();
  result.kernel_size = kernel_size;
  result.start = copy.get();
  result.cursor_after = payload_cursor;
  result.remaining_after = payload_remaining;
  return result;
}

const std::vector<uint8_t> REFERENCE_HEADER = {0x6D, 0x00, 0x00, 0x80, 0x00, 0x21, 0x05,
                                               0xF3, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(StreamHeader, ReferenceHeaderGivesItsFields) {
  const header_read read = read_header(REFERENCE_HEADER, 5026648);
  EXPECT_EQ(read.header.properties[0], 0x6D);
  EXPECT_EQ(read.kernel_size, 15926561u);
  EXPECT_EQ(read.header.size_high, 0u);
  // Thirteen bytes taken, and cursor + remaining still marks the stream's end.
  EXPECT_EQ(read.cursor_after, read.start + 13);
  EXPECT_EQ(read.remaining_after, 5026648u - 13);

  lzma_decoder_state state{};
  split_properties(read.header.properties[0], &state);
  EXPECT_EQ(state.lc, 1u);
  EXPECT_EQ(state.lp, 2u);
  EXPECT_EQ(state.pb, 2u);
  EXPECT_TRUE(kernel_size_valid(read.kernel_size, read.header.size_high));
}

TEST(StreamHeader, DictionarySizeChangesNothing) {
  for (const std::vector<uint8_t> &dictionary : {std::vector<uint8_t>{0, 0, 0, 0},
                                                std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}}) {
    std::vector<uint8_t> bytes = REFERENCE_HEADER;
    std::copy(dictionary.begin(), dictionary.end(), bytes.begin() + 1);
    const header_read read = read_header(bytes, 13);
    EXPECT_EQ(read.header.properties[0], 0x6D);
    EXPECT_EQ(read.kernel_size, 15926561u);
    EXPECT_EQ(read.header.size_high, 0u);
  }
}

TEST(StreamHeader, SizeHalvesAreLittleEndianAndKeptApart) {
  const header_read read = read_header(
      {0x00, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 13);
  EXPECT_EQ(read.kernel_size, 0x04030201u);
  EXPECT_EQ(read.header.size_high, 0x08070605u);
  EXPECT_EQ(read.remaining_after, 0u);
}

TEST(StreamHeader, UnknownSizeOfStreamingEncodersIsAllOnes) {
  const header_read read = read_header({0x5D, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF},
                                       100);
  EXPECT_EQ(read.kernel_size, 0xFFFFFFFFu);
  EXPECT_EQ(read.header.size_high, 0xFFFFFFFFu);
  EXPECT_FALSE(kernel_size_valid(read.kernel_size, read.header.size_high));
}

struct split_case {
  uint32_t properties;
  uint32_t lc, lp, pb;
};

TEST(PropertiesByte, SplitsIntoLcLpPb) {
  for (const split_case c : {split_case{0, 0, 0, 0}, split_case{44, 8, 4, 0},
                             split_case{45, 0, 0, 1}, split_case{93, 3, 0, 2},
                             split_case{0x5D, 3, 0, 2}, split_case{224, 8, 4, 4}}) {
    ASSERT_TRUE(properties_valid(c.properties)) << c.properties;
    lzma_decoder_state state{};
    split_properties(c.properties, &state);
    EXPECT_EQ(state.lc, c.lc) << c.properties;
    EXPECT_EQ(state.lp, c.lp) << c.properties;
    EXPECT_EQ(state.pb, c.pb) << c.properties;
  }
}

TEST(PropertiesByte, EveryValidByteSplitsIntoRangeAndBack) {
  for (uint32_t p = 0; p < 256; p++) {
    ASSERT_EQ(properties_valid(p), p < 225) << p;
    if (!properties_valid(p)) continue;
    lzma_decoder_state state{};
    split_properties(p, &state);
    ASSERT_LE(state.lc, 8u);
    ASSERT_LE(state.lp, 4u);
    ASSERT_LE(state.pb, 4u);
    ASSERT_EQ((state.pb * 5 + state.lp) * 9 + state.lc, p);
  }
  EXPECT_FALSE(properties_valid(225));
  EXPECT_FALSE(properties_valid(255));
}

// The reference image's STACK_TOP and the workspace sizes that its literal bits give.
constexpr uint32_t REFERENCE_STACK_TOP = 0x81CCE9A0;

struct ram_case {
  uint32_t properties;
  uint32_t workspace_bytes;  // lc + lp as the byte gives them
};

TEST(PropertiesByte, WorkspaceMustEndAtOrBelowRamEnd) {
  for (const ram_case c : {ram_case{0, 10456}, ram_case{0x6D, 31960}, ram_case{0x5D, 31960},
                           ram_case{35, 4 * (1846 + 768 * 2048)}, ram_case{224, 12590296},
                           ram_case{44, 12590296}}) {
    SCOPED_TRACE(c.properties);
    const uint32_t end = REFERENCE_STACK_TOP + c.workspace_bytes;
    // The last counter's last byte just below RAM_END fits; one counter more does not.
    EXPECT_TRUE(properties_fit_ram(c.properties, REFERENCE_STACK_TOP, end));
    EXPECT_TRUE(properties_fit_ram(c.properties, REFERENCE_STACK_TOP, end + 1));
    EXPECT_FALSE(properties_fit_ram(c.properties, REFERENCE_STACK_TOP, end - 1));
    EXPECT_FALSE(properties_fit_ram(c.properties, REFERENCE_STACK_TOP, end - 4));
    EXPECT_FALSE(properties_fit_ram(c.properties, REFERENCE_STACK_TOP, REFERENCE_STACK_TOP));
  }
  // The reference stream in 32 MiB; lc 8 lp 4 (12 MiB of counters) only with about 41 MiB.
  EXPECT_TRUE(properties_fit_ram(0x6D, REFERENCE_STACK_TOP, 0x82000000));
  EXPECT_FALSE(properties_fit_ram(224, REFERENCE_STACK_TOP, 0x82000000));
  EXPECT_TRUE(properties_fit_ram(224, REFERENCE_STACK_TOP, 0x828D0678));
  EXPECT_FALSE(properties_fit_ram(224, REFERENCE_STACK_TOP, 0x828D0677));
  // pb does not change the size.
  for (uint32_t pb = 0; pb < 5; pb++)
    EXPECT_TRUE(properties_fit_ram(8 + 3 * 9 + pb * 45, REFERENCE_STACK_TOP,
                                   REFERENCE_STACK_TOP + 4 * (1846 + 768 * 2048)))
        << pb;
}

TEST(PropertiesByte, RamCheckNeitherWrapsNorSavesAnInvalidByte) {
  // A workspace that would run past 0xFFFFFFFF must not wrap round to a small end.
  EXPECT_FALSE(properties_fit_ram(0, 0xFFFFF000, 0xFFFFFFFF));
  EXPECT_FALSE(properties_fit_ram(224, 0xFF400000, 0xFFFFFFFF));
  EXPECT_TRUE(properties_fit_ram(224, 0xFF3FE327, 0xFFFFFFFF));
  // 225 and up stay refused, however much RAM there is.
  for (uint32_t p = 225; p < 256; p++) EXPECT_FALSE(properties_fit_ram(p, 0x80001000, 0xFFFFFFFF)) << p;
}

struct size_case {
  uint32_t low;
  uint32_t high;
  bool valid;
};

TEST(KernelSize, MustFitBetweenLoadAddressAndLinkBase) {
  for (const size_case c : {size_case{0, 0, false}, size_case{1, 0, true},
                            size_case{15926561, 0, true}, size_case{0x017A0000, 0, true},
                            size_case{0x017A0001, 0, false}, size_case{1, 1, false},
                            size_case{0, 1, false}, size_case{0xFFFFFFFF, 0, false},
                            size_case{0xFFFFFFFF, 0xFFFFFFFF, false}}) {
    EXPECT_EQ(kernel_size_valid(c.low, c.high), c.valid) << std::hex << c.high << ':' << c.low;
  }
  static_assert(KERNEL_SIZE_MAX == 0x017A0000);
}

}  // namespace
