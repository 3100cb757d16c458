#pragma once
// A hand-driven LZMA range encoder for the few streams that no real encoder writes: a match
// before any output, a repeat as the first symbol, an end marker with a non-zero code. It
// models lc = lp = pb = 0 with the decoder's counter layout, new matches of distance 0 to 3
// or the end marker, and literals outside a match state only.

#include <cstdint>
#include <vector>

namespace test {

class crafted_stream {
 public:
  crafted_stream();

  void literal(uint8_t byte);
  void match(uint32_t distance, uint32_t length);  // distance 0..3, length 2..9
  void short_rep();                                // one byte at the last distance
  void end_marker();

  // Bytes the decoder reads to decode every symbol so far, its closing byte included.
  uint32_t bytes_needed() const { return 5 + shifts_; }
  // Whether the last bit left the range below 2^24: the decoder then needs a closing byte.
  bool closing_byte_due() const { return closing_due_; }

  // The coded bytes; code_offset > 0 leaves that value in the decoder's code at the end.
  std::vector<uint8_t> finish(uint32_t code_offset = 0);

 private:
  void encode_bit(uint32_t index, uint32_t bit);
  void encode_tree(uint32_t base, uint32_t bits, uint32_t value);
  void encode_direct(uint32_t bits, uint32_t value);
  void normalise();
  void shift_low();

  std::vector<uint32_t> probabilities_;
  std::vector<uint8_t> out_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  uint32_t shifts_ = 0;
  bool closing_due_ = false;
  uint32_t state_ = 0;
};

}  // namespace test
