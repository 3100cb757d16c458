#pragma once
// The 13-byte LZMA-alone header at the front of the compressed stream, and the limits the
// loader relies on but does not check itself.

#include <cstdint>
#include <span>
#include <string>

namespace image {

inline constexpr std::size_t STREAM_HEADER_SIZE = 13;
inline constexpr unsigned PROPS_LIMIT = 225;  // 9 * 5 * 5

struct stream_header {
  unsigned properties;
  uint32_t dictionary_size;
  uint64_t decoded_size;
  unsigned lc, lp, pb;
};

// Decodes and checks the header of `stream` (read from `file`, named in every message):
// complete, properties below 225, decoded size of 1 to KERNEL_SIZE_MAX bytes with a high
// half of 0. Throws image_error otherwise.
stream_header read_stream_header(std::span<const uint8_t> stream, const std::string &file);

// Bytes of the decoder's probability counters for these properties.
uint64_t workspace_size(unsigned lc, unsigned lp);

}  // namespace image
