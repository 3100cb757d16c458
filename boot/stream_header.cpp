// Reading the 13-byte LZMA-alone header at the start of the stream.
#include "boot.h"
#include "image_layout.h"

uint32_t payload_next_byte() {
  // Only the header goes through here, and the build lays out at least that much.
  payload_remaining--;
  return *payload_cursor++;
}

stream_header read_stream_header() {
  stream_header header;
  for (uint32_t i = 0; i < LZMA_PROPERTIES_SIZE; i++)
    header.properties[i] = static_cast<uint8_t>(payload_next_byte());

  // The decoded size is 64-bit little-endian: low half first.
  uint32_t size_low = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) size_low |= payload_next_byte() << shift;
  kernel_size = size_low;

  uint32_t size_high = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) size_high |= payload_next_byte() << shift;
  header.size_high = size_high;
  return header;
}
