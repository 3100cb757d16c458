/*
 * Decodes the compressed stream's header, refusing one outside the limits, and computes from lc
 * and lp how large the decoder's workspace is. The length is checked first, since the fields are
 * cut from the stream at fixed offsets.
 */
#include "stream_header.h"

#include "boot/image_layout.h"
#include "image_error.h"
#include "text.h"

namespace image {

namespace {

// Walks from the last byte down: 00 00 80 00 gives 0x00800000.
uint64_t little_endian(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (std::size_t index = bytes.size(); index-- > 0;) value = value << 8 | bytes[index];
  return value;
}

}  // namespace

stream_header read_stream_header(std::span<const uint8_t> stream, const std::string &file) {
  if (stream.size() < STREAM_HEADER_SIZE)
    throw image_error(file + ": the stream is " + std::to_string(stream.size()) +
                      " bytes, shorter than its 13-byte header");
  stream_header header{};
  header.properties = stream[0];
  header.dictionary_size = static_cast<uint32_t>(little_endian(stream.subspan(1, 4)));
  header.decoded_size = little_endian(stream.subspan(5, 8));
  if (header.properties >= PROPS_LIMIT)
    throw image_error(file + ": properties byte " + std::to_string(header.properties) + " (" +
                      hex(header.properties, 2) + ") is not below 225: the loader refuses it");
  // This also refuses the all-ones size with which an LZMA-alone header says that the length is
  // unknown.
  if (header.decoded_size >> 32 != 0)
    throw image_error(file + ": decoded size " + hex(header.decoded_size, 16) +
                      " has a high half that is not 0");
  if (header.decoded_size == 0 || header.decoded_size > KERNEL_SIZE_MAX)
    throw image_error(file + ": decoded size " + std::to_string(header.decoded_size) +
                      " is outside 1 to " + size_text(KERNEL_SIZE_MAX) +
                      " bytes, the room from " + hex(LOAD_ADDRESS) + " up to the loader at " +
                      hex(LINK_BASE));
  // The byte is (pb * 5 + lp) * 9 + lc: 109 gives pb 2, lp 2 and lc 1.
  header.pb = header.properties / 45;
  header.lp = header.properties % 45 / 9;
  header.lc = header.properties % 9;
  return header;
}

// For lc 1 and lp 2 this is 4 * (1846 + 6144) = 31960.
uint64_t workspace_size(unsigned lc, unsigned lp) {
  return 4 * (1846 + (uint64_t{768} << (lc + lp)));
}

}  // namespace image
