// The LZMA glue on streams from the SDK's own encoder: exact output, never a byte past the
// output limit or the counters, never a read past the input, and success or a data error
// for anything damaged or cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "../../boot/boot.h"
#include "LzmaDec.h"
#include "decode_harness.h"
#include "sdk_encoder.h"

namespace {

using test::decode_outcome;
using test::decode_setup;
using test::encoder_settings;
using test::run_decoder;

decode_setup setup_of(const encoder_settings &settings) {
  return {settings.lc, settings.lp, settings.pb};
}

void expect_contained(const decode_outcome &outcome) {
  EXPECT_TRUE(outcome.canary_intact) << "wrote past the output limit";
  EXPECT_TRUE(outcome.guard_intact) << "wrote past the probability counters";
}

// --- The workspace -----------------------------------------------------------------------

// What the SDK would allocate for its counters, asked through its own allocating call.
uint32_t sdk_counter_bytes(uint8_t properties) {
  static uint32_t requested;
  static uint32_t storage;
  ISzAlloc recorder = {[](void *, size_t size) -> void * {
                         requested = static_cast<uint32_t>(size);
                         return &storage;
                       },
                       [](void *, void *) {}};
  CLzmaDec decoder;
  LzmaDec_Construct(&decoder);
  const Byte props[LZMA_PROPS_SIZE] = {properties, 0, 0, 0x80, 0};
  requested = 0;
  EXPECT_EQ(LzmaDec_AllocateProbs(&decoder, props, LZMA_PROPS_SIZE, &recorder), SZ_OK);
  LzmaDec_FreeProbs(&decoder, &recorder);
  return requested;
}

TEST(Workspace, CounterCountIsTheSdkOwn) {
  for (uint32_t p = 0; p < PROPS_LIMIT; p++) {
    lzma_decoder_state state{};
    split_properties(p, &state);
    ASSERT_EQ(sdk_counter_bytes(static_cast<uint8_t>(p)),
              4 * lzma_probability_count(state.lc, state.lp))
        << "properties " << p;
  }
  EXPECT_EQ(lzma_probability_count(0, 0), 2614u);
  EXPECT_EQ(lzma_probability_count(1, 2), 7990u);
  EXPECT_EQ(lzma_probability_count(8, 4), 3147574u);
}

// --- Whole streams -----------------------------------------------------------------------

struct stream_case {
  std::string name;
  encoder_settings settings;
  size_t size;
};

class WholeStream : public ::testing::TestWithParam<stream_case> {};

TEST_P(WholeStream, DecodesExactlyIntoTheOutputAndTheCounters) {
  const stream_case &c = GetParam();
  const auto data = test::kernel_like_data(c.size, 7);
  const auto coded = test::sdk_encode(data, c.settings);

  const decode_outcome outcome =
      run_decoder(coded, static_cast<uint32_t>(data.size()), setup_of(c.settings));
  EXPECT_TRUE(outcome.success);
  EXPECT_TRUE(outcome.output == data);
  expect_contained(outcome);
  // Every counter of the count was set up and none past it: the workspace is exactly that.
  EXPECT_TRUE(outcome.counters_initialised);
}

encoder_settings with(uint32_t lc, uint32_t lp, uint32_t pb, bool end_marker) {
  encoder_settings settings;
  settings.lc = lc;
  settings.lp = lp;
  settings.pb = pb;
  settings.end_marker = end_marker;
  return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Properties, WholeStream,
    ::testing::Values(stream_case{"lc0lp0pb0", with(0, 0, 0, false), 40000},
                      stream_case{"reference_lc1lp2pb2", with(1, 2, 2, false), 60000},
                      stream_case{"default_lc3lp0pb2", with(3, 0, 2, false), 60000},
                      stream_case{"largest_lc8lp4pb4", with(8, 4, 4, false), 30000},
                      stream_case{"lc0lp4pb0", with(0, 4, 0, false), 30000},
                      stream_case{"lc8lp0pb1", with(8, 0, 1, false), 30000},
                      stream_case{"end_marker_lc3lp0pb2", with(3, 0, 2, true), 60000},
                      stream_case{"end_marker_lc1lp2pb2", with(1, 2, 2, true), 20000},
                      stream_case{"one_byte", with(3, 0, 2, false), 1},
                      stream_case{"one_byte_end_marker", with(3, 0, 2, true), 1}),
    [](const auto &info) { return info.param.name; });

TEST(OutputLimit, ShortLimitCutsTheLastMatchAndStops) {
  // The data ends in a zero run, so the last symbol is a long match.
  const auto data = test::kernel_like_data(20000, 3);
  ASSERT_EQ(data.back(), 0);
  for (const bool end_marker : {false, true}) {
    const encoder_settings settings = with(3, 0, 2, end_marker);
    const auto coded = test::sdk_encode(data, settings);
    for (const uint32_t short_by : {1u, 2u, 100u, 1000u}) {
      const uint32_t limit = static_cast<uint32_t>(data.size()) - short_by;
      const decode_outcome outcome = run_decoder(coded, limit, setup_of(settings));
      EXPECT_TRUE(outcome.success) << short_by;
      EXPECT_TRUE(std::equal(outcome.output.begin(), outcome.output.end(), data.begin()));
      expect_contained(outcome);
    }
  }
}

TEST(OutputLimit, EndMarkerBeforeTheLimitIsSuccessAndLeavesTheRest) {
  const auto data = test::kernel_like_data(20000, 5);
  const encoder_settings settings = with(3, 0, 2, true);
  const auto coded = test::sdk_encode(data, settings);

  const uint32_t limit = static_cast<uint32_t>(data.size()) + 4096;
  const decode_outcome outcome = run_decoder(coded, limit, setup_of(settings));
  EXPECT_TRUE(outcome.success);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), outcome.output.begin()));
  EXPECT_TRUE(std::all_of(outcome.output.begin() + data.size(), outcome.output.end(),
                          [](uint8_t byte) { return byte == test::OUTPUT_FILL; }));
  expect_contained(outcome);
}

TEST(OutputLimit, StreamWithoutMarkerIsCutShortForALargerLimit) {
  // Without an end marker the data runs out before the output does.
  const auto data = test::kernel_like_data(20000, 5);
  const encoder_settings settings = with(3, 0, 2, false);
  const auto coded = test::sdk_encode(data, settings);
  const decode_outcome outcome =
      run_decoder(coded, static_cast<uint32_t>(data.size()) + 64, setup_of(settings));
  EXPECT_FALSE(outcome.success);
  expect_contained(outcome);
}

TEST(Distances, FarBackWithinTheOutputWhateverTheHeaderSays) {
  // A 1 MiB window with a block repeated 600 KiB later: far past any small header size.
  auto data = test::random_data(600 * 1024, 11);
  const auto head = std::vector<uint8_t>(data.begin(), data.begin() + 300 * 1024);
  data.insert(data.end(), head.begin(), head.end());
  const encoder_settings settings = with(3, 0, 2, false);
  const auto coded = test::sdk_encode(data, settings);
  ASSERT_LT(coded.size(), data.size() * 3 / 4) << "the repeat must be coded as matches";

  const decode_outcome outcome =
      run_decoder(coded, static_cast<uint32_t>(data.size()), setup_of(settings));
  EXPECT_TRUE(outcome.success);
  EXPECT_TRUE(outcome.output == data);
  expect_contained(outcome);
}

TEST(OutputLimit, LargestKernelDecodesWhole) {
  // The full room below LINK_BASE, with matches reaching back over most of it.
  const auto block = test::kernel_like_data(1 << 20, 13);
  std::vector<uint8_t> data;
  data.reserve(KERNEL_SIZE_MAX);
  for (uint32_t i = 0; data.size() < KERNEL_SIZE_MAX; i++) {
    data.insert(data.end(), block.begin(), block.end());
    data.push_back(static_cast<uint8_t>(i));
  }
  data.resize(KERNEL_SIZE_MAX);
  encoder_settings settings = with(1, 2, 2, false);
  settings.dictionary_size = 1u << 25;
  settings.level = 1;
  const auto coded = test::sdk_encode(data, settings);

  const decode_outcome outcome = run_decoder(coded, KERNEL_SIZE_MAX, setup_of(settings));
  EXPECT_TRUE(outcome.success);
  EXPECT_TRUE(outcome.output == data);
  expect_contained(outcome);
}

// --- Input cut short ---------------------------------------------------------------------

TEST(TruncatedInput, FewerThanFiveBytesIsADataErrorBeforeAnyOutput) {
  const auto data = test::kernel_like_data(2000, 1);
  const encoder_settings settings;
  const auto coded = test::sdk_encode(data, settings);
  for (size_t length = 0; length < 5; length++) {
    const decode_outcome outcome = run_decoder(coded, length, 2000, setup_of(settings));
    EXPECT_FALSE(outcome.success) << length;
    EXPECT_TRUE(std::all_of(outcome.output.begin(), outcome.output.end(),
                            [](uint8_t byte) { return byte == test::OUTPUT_FILL; }))
        << length;
    expect_contained(outcome);
  }
}

// Every cut of the input: a data error below the bytes the decoder needs, success from
// there on with the whole output, and never a read past the cut (the input is exact-size).
// spare: how many bytes short of the whole stream the decoder can be given and succeed.
void check_every_cut(const std::vector<uint8_t> &data, const encoder_settings &settings,
                     uint32_t limit, size_t *spare) {
  const auto coded = test::sdk_encode(data, settings);
  size_t needed = coded.size() + 1;
  for (size_t length = 0; length <= coded.size(); length++) {
    const decode_outcome outcome = run_decoder(coded, length, limit, setup_of(settings));
    expect_contained(outcome);
    if (outcome.success && needed > coded.size()) needed = length;
    ASSERT_EQ(outcome.success, length >= needed) << "cut at " << length;
    if (outcome.success) {
      ASSERT_TRUE(std::equal(data.begin(), data.begin() + std::min<size_t>(limit, data.size()),
                             outcome.output.begin()))
          << "cut at " << length;
    } else {
      // What was produced before the missing byte stays, and nothing past it is touched.
      const size_t produced = static_cast<size_t>(
          std::mismatch(outcome.output.begin(), outcome.output.end(), data.begin(), data.end())
              .first -
          outcome.output.begin());
      ASSERT_TRUE(std::all_of(outcome.output.begin() + produced, outcome.output.end(),
                              [](uint8_t byte) { return byte == test::OUTPUT_FILL; }))
          << "cut at " << length;
    }
  }
  ASSERT_LE(needed, coded.size()) << "the whole stream must decode";
  *spare = coded.size() - needed;
}

size_t spare_bytes(const std::vector<uint8_t> &data, const encoder_settings &settings,
                   uint32_t limit) {
  size_t spare = 0;
  check_every_cut(data, settings, limit, &spare);
  return spare;
}

TEST(TruncatedInput, EveryCutIsADataErrorUntilTheStreamIsWhole) {
  const auto data = test::kernel_like_data(3000, 2);
  // The encoder's flush writes a byte or so that the decoder never needs.
  EXPECT_LE(spare_bytes(data, with(3, 0, 2, false), 3000), 1u);
  EXPECT_LE(spare_bytes(data, with(0, 0, 0, false), 3000), 1u);
  EXPECT_LE(spare_bytes(test::random_data(1500, 9), with(3, 0, 2, false), 1500), 1u);
}

TEST(TruncatedInput, EveryCutOfAnEndMarkedStream) {
  const auto data = test::kernel_like_data(3000, 4);
  // At the exact limit the end marker is never read: the stream can lose its last bytes.
  EXPECT_GE(spare_bytes(data, with(3, 0, 2, true), 3000), 4u);
  // Past the limit the marker ends decoding, and all of it is needed.
  EXPECT_EQ(spare_bytes(data, with(3, 0, 2, true), 3100), 0u);
}

// --- Damaged input -----------------------------------------------------------------------

TEST(CorruptedInput, FlippedBytesNeverEscapeTheOutputOrTheInput) {
  std::mt19937 random(1234);
  const auto data = test::kernel_like_data(4000, 6);
  for (const bool end_marker : {false, true}) {
    const encoder_settings settings = with(3, 0, 2, end_marker);
    const auto coded = test::sdk_encode(data, settings);
    int failures = 0;
    for (int trial = 0; trial < 1500; trial++) {
      auto damaged = coded;
      const int flips = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < flips; i++)
        damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
      // Sometimes also cut short, sometimes with room past the data.
      const size_t length = trial % 4 == 0 ? random() % damaged.size() : damaged.size();
      const uint32_t limit = static_cast<uint32_t>(data.size()) + (trial % 3 == 0 ? 500 : 0);
      const decode_outcome outcome = run_decoder(damaged, length, limit, setup_of(settings));
      expect_contained(outcome);
      if (::testing::Test::HasFailure()) FAIL() << "trial " << trial;
      failures += outcome.success ? 0 : 1;
    }
    EXPECT_GT(failures, 1000) << "damage must mostly be caught";
  }
}

TEST(CorruptedInput, AllByteValuesAtEachEarlyPosition) {
  const auto data = test::kernel_like_data(1000, 8);
  const encoder_settings settings = with(0, 0, 0, false);
  const auto coded = test::sdk_encode(data, settings);
  for (size_t position = 1; position < 24; position++) {
    for (uint32_t value = 0; value < 256; value++) {
      auto damaged = coded;
      damaged[position] = static_cast<uint8_t>(value);
      const decode_outcome outcome = run_decoder(damaged, 1000, setup_of(settings));
      expect_contained(outcome);
      if (::testing::Test::HasFailure()) FAIL() << position << ':' << value;
    }
  }
}

// --- Where the SDK is stricter -----------------------------------------------------------

TEST(StricterChecks, FirstCodedByteMustBeZero) {
  const auto data = test::kernel_like_data(2000, 10);
  const encoder_settings settings;
  auto coded = test::sdk_encode(data, settings);
  ASSERT_EQ(coded[0], 0);
  for (const uint8_t first : {0x01, 0x80, 0xFF}) {
    coded[0] = first;
    const decode_outcome outcome = run_decoder(coded, 2000, setup_of(settings));
    EXPECT_FALSE(outcome.success) << int{first};
    expect_contained(outcome);
  }
}

}  // namespace
