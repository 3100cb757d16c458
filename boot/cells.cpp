// Boot flow's static cells: zero-initialised, so they land in the BSS that startup clears.
#include "image_layout.h"

extern "C" {
uint32_t payload_remaining;
const uint8_t *payload_cursor;
lzma_decoder_state decoder_state;
uint32_t kernel_size;
uint32_t kernel_load_address;
}
