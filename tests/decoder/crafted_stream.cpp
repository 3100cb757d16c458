/*
 * Each symbol method spells itself out as bits; encode_bit and encode_direct narrow the interval
 * held in low_ and range_, and normalise passes the settled top byte to shift_low. The counters
 * and state_ must change just as the decoder's do, so symbols have to be issued in decoding order.
 * finish flushes low_ into out_, so it comes last and only once.
 */
#include "crafted_stream.h"

#include <algorithm>
#include <stdexcept>

namespace test {
namespace {

// The decoder's counter layout for pb = 0 (posState always 0) and one literal coder.
constexpr uint32_t IS_MATCH = 0;
constexpr uint32_t IS_REP = 192;
constexpr uint32_t IS_REP_G0 = 204;
constexpr uint32_t IS_REP0_LONG = 240;
constexpr uint32_t POS_SLOT = 432;
constexpr uint32_t ALIGN = 802;
constexpr uint32_t LEN_CODER = 818;
constexpr uint32_t LITERAL = 1846;
constexpr uint32_t COUNTERS = LITERAL + 768;

}  // namespace

crafted_stream::crafted_stream() : probabilities_(COUNTERS, 0x400) {}

void crafted_stream::shift_low() {
  // A top byte of 0xFF is only counted in cache_size_, because a later carry could still turn it
  // into 0x00. With cache_ 0x12, cache_size_ 3 and low_ 0x102000000, the loop writes 0x13, 0x00,
  // 0x00.
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    uint8_t carry_byte = cache_;
    do {
      out_.push_back(static_cast<uint8_t>(carry_byte + static_cast<uint8_t>(low_ >> 32)));
      carry_byte = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<uint8_t>(static_cast<uint32_t>(low_) >> 24);
  }
  cache_size_++;
  low_ = static_cast<uint32_t>(low_ << 8);
}

void crafted_stream::normalise() {
  // One shift is enough: counters stay within 31 to 2017, so a bit leaves the range above 2^16.
  closing_due_ = range_ < (1u << 24);
  if (closing_due_) {
    range_ <<= 8;
    shift_low();
    shifts_++;
  }
}

void crafted_stream::encode_bit(uint32_t index, uint32_t bit) {
  uint32_t &probability = probabilities_.at(index);
  const uint32_t bound = (range_ >> 11) * probability;
  if (bit == 0) {
    range_ = bound;
    probability += (0x800 - probability) >> 5;
  } else {
    low_ += bound;
    range_ -= bound;
    probability -= probability >> 5;
  }
  normalise();
}

void crafted_stream::encode_tree(uint32_t base, uint32_t bits, uint32_t value) {
  // The leading 1 keeps paths of different depth apart: value 2 in 3 bits uses counters base + 1,
  // base + 2 and base + 5.
  uint32_t node = 1;
  for (uint32_t i = bits; i-- > 0;) {
    const uint32_t bit = (value >> i) & 1;
    encode_bit(base + node, bit);
    node = node * 2 + bit;
  }
}

void crafted_stream::encode_direct(uint32_t bits, uint32_t value) {
  for (uint32_t i = bits; i-- > 0;) {
    range_ >>= 1;
    if ((value >> i) & 1) low_ += range_;
    normalise();
  }
}

void crafted_stream::literal(uint8_t byte) {
  // After a match the decoder also picks literal counters by the byte at the last distance, which
  // is not kept here.
  if (state_ >= 7) throw std::logic_error("crafted_stream: no literal right after a match");
  encode_bit(IS_MATCH + (state_ << 4), 0);
  encode_tree(LITERAL, 8, byte);
  state_ = state_ < 4 ? 0 : state_ - 3;
}

void crafted_stream::match(uint32_t distance, uint32_t length) {
  if (distance > 3 || length < 2 || length > 9) throw std::logic_error("crafted_stream: bad match");
  encode_bit(IS_MATCH + (state_ << 4), 1);
  encode_bit(IS_REP + state_, 0);
  encode_bit(LEN_CODER, 0);  // the low length coder
  encode_tree(LEN_CODER + 2, 3, length - 2);
  // Distances 0 to 3 are their own slots and need no extra bits; lengths from 5 up share the
  // fourth slot table.
  encode_tree(POS_SLOT + (std::min(length - 2, 3u) << 6), 6, distance);
  state_ = state_ < 7 ? 7 : 10;
}

void crafted_stream::short_rep() {
  encode_bit(IS_MATCH + (state_ << 4), 1);
  encode_bit(IS_REP + state_, 1);
  encode_bit(IS_REP_G0 + state_, 0);
  encode_bit(IS_REP0_LONG + (state_ << 4), 0);
  state_ = state_ < 7 ? 9 : 11;
}

void crafted_stream::end_marker() {
  encode_bit(IS_MATCH + (state_ << 4), 1);
  encode_bit(IS_REP + state_, 0);
  encode_bit(LEN_CODER, 0);
  encode_tree(LEN_CODER + 2, 3, 0);
  encode_tree(POS_SLOT, 6, 63);   // slot 63: distance 0xFFFFFFFF
  encode_direct(26, 0x3FFFFFF);   // 30 low bits: 26 direct, then 4 through the align coder
  uint32_t node = 1;
  for (int i = 0; i < 4; i++) {
    encode_bit(ALIGN + node, 1);
    node = node * 2 + 1;
  }
}

std::vector<uint8_t> crafted_stream::finish(uint32_t code_offset) {
  // The decoder's code has to stay below its range.
  if (code_offset >= range_) throw std::logic_error("crafted_stream: offset leaves the range");
  low_ += code_offset;
  for (int i = 0; i < 5; i++) shift_low();
  return out_;
}

}  // namespace test
