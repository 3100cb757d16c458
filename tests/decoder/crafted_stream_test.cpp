// Streams no encoder writes, made symbol by symbol: where the data is damaged, where the
// input ends exactly, and the end marker whose code is not zero.
#include <gtest/gtest.h>

#include <string>

#include "crafted_stream.h"
#include "decode_harness.h"

namespace {

using test::crafted_stream;
using test::decode_outcome;
using test::run_decoder;

const test::decode_setup LC0_LP0_PB0 = {0, 0, 0};

std::string text_of(const decode_outcome &outcome, size_t length) {
  return std::string(outcome.output.begin(), outcome.output.begin() + length);
}

bool untouched_from(const decode_outcome &outcome, size_t position) {
  for (size_t i = position; i < outcome.output.size(); i++)
    if (outcome.output[i] != test::OUTPUT_FILL) return false;
  return true;
}

TEST(CraftedStream, MatchWithinTheOutputDecodes) {
  crafted_stream stream;
  stream.literal('A');
  stream.match(0, 5);  // distance 0: copies from one byte back
  const decode_outcome outcome = run_decoder(stream.finish(), 6, LC0_LP0_PB0);
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(text_of(outcome, 6), "AAAAAA");
  EXPECT_TRUE(outcome.canary_intact);
}

TEST(CraftedStream, MatchLongerThanTheRoomLeftIsCutAtTheLimit) {
  crafted_stream stream;
  stream.literal('B');
  stream.match(0, 9);
  const decode_outcome outcome = run_decoder(stream.finish(), 5, LC0_LP0_PB0);
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(text_of(outcome, 5), "BBBBB");
  EXPECT_TRUE(outcome.canary_intact);
}

TEST(DamagedData, MatchOrRepeatBeforeAnyOutputIsADataError) {
  crafted_stream first_match;
  first_match.match(0, 2);
  crafted_stream first_repeat;
  first_repeat.short_rep();
  for (crafted_stream *stream : {&first_match, &first_repeat}) {
    const decode_outcome outcome = run_decoder(stream->finish(), 16, LC0_LP0_PB0);
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(untouched_from(outcome, 0));
    EXPECT_TRUE(outcome.canary_intact);
  }
}

TEST(DamagedData, MatchReachingBeforeTheOutputIsADataError) {
  crafted_stream stream;
  stream.literal('C');
  stream.literal('D');
  stream.match(2, 2);  // copies from three bytes back, with two produced
  const decode_outcome outcome = run_decoder(stream.finish(), 16, LC0_LP0_PB0);
  EXPECT_FALSE(outcome.success);
  // The bytes produced before the error stay; nothing after them is written.
  EXPECT_EQ(text_of(outcome, 2), "CD");
  EXPECT_TRUE(untouched_from(outcome, 2));
}

TEST(DamagedData, RepeatAfterOutputIsFine) {
  crafted_stream stream;
  stream.literal('E');
  stream.short_rep();
  const decode_outcome outcome = run_decoder(stream.finish(), 2, LC0_LP0_PB0);
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(text_of(outcome, 2), "EE");
}

// With the output full, the input must hold every byte the last symbols need, the closing
// byte included when the range ended low; bytes after that are never read.
TEST(InputEnd, ExactlyTheNeededBytesAtTheOutputLimit) {
  bool seen_closing_due = false;
  bool seen_closing_not_due = false;
  for (uint32_t count = 1; count <= 48; count++) {
    crafted_stream stream;
    for (uint32_t i = 0; i < count; i++) stream.literal(static_cast<uint8_t>('a' + i % 26));
    const uint32_t needed = stream.bytes_needed();
    (stream.closing_byte_due() ? seen_closing_due : seen_closing_not_due) = true;
    // What follows the limit is never read: here an end marker and the closing bytes.
    stream.end_marker();
    const auto coded = stream.finish();
    ASSERT_GT(coded.size(), needed);

    const decode_outcome exact = run_decoder(coded, needed, count, LC0_LP0_PB0);
    EXPECT_TRUE(exact.success) << count << " literals";
    EXPECT_TRUE(exact.canary_intact);
    const decode_outcome one_short = run_decoder(coded, needed - 1, count, LC0_LP0_PB0);
    EXPECT_FALSE(one_short.success) << count << " literals";
  }
  EXPECT_TRUE(seen_closing_due);
  EXPECT_TRUE(seen_closing_not_due);
}

TEST(EndMarker, EndsDecodingBeforeTheLimit) {
  crafted_stream stream;
  for (const char c : std::string("xyz")) stream.literal(static_cast<uint8_t>(c));
  stream.end_marker();
  const auto coded = stream.finish();
  const decode_outcome outcome = run_decoder(coded, 64, LC0_LP0_PB0);
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(text_of(outcome, 3), "xyz");
  EXPECT_TRUE(untouched_from(outcome, 3));
  // Every byte of the stream is needed to finish the marker.
  EXPECT_FALSE(run_decoder(coded, coded.size() - 1, 64, LC0_LP0_PB0).success);
}

TEST(StricterChecks, EndMarkerWithNonZeroCodeIsADataError) {
  // The same symbols, but the coder's code is left at 1 when the marker ends: a plain range
  // decoder would accept it; the SDK does not, and the loader keeps that.
  crafted_stream stream;
  for (const char c : std::string("xyz")) stream.literal(static_cast<uint8_t>(c));
  stream.end_marker();
  const auto coded = stream.finish(1);
  const decode_outcome at_marker = run_decoder(coded, 64, LC0_LP0_PB0);
  EXPECT_FALSE(at_marker.success);
  EXPECT_EQ(text_of(at_marker, 3), "xyz");
  EXPECT_TRUE(untouched_from(at_marker, 3));
  // The code is only checked at the marker: a limit that stops before it decodes fine.
  const decode_outcome before_marker = run_decoder(coded, 3, LC0_LP0_PB0);
  EXPECT_TRUE(before_marker.success);
  EXPECT_EQ(text_of(before_marker, 3), "xyz");
}

}  // namespace
