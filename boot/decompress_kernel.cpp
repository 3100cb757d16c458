// The decompression step: the stream after its header, unpacked into the kernel region.
#include "boot.h"
#include "image_layout.h"

void decompress_kernel() {
  decoder_state.probabilities = reinterpret_cast<uint32_t *>(STACK_TOP);
  uint8_t *const output = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(LOAD_ADDRESS));
  if (!lzma_decode_kernel(&decoder_state, payload_cursor, payload_remaining, output, kernel_size))
    data_error_exit();
}
