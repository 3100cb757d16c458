#pragma once
// The image layout and memory map: fixed addresses, the addresses that the link layout
// computes (boot/loader.ld defines them, no code does), and Boot flow's eight static cells.

#include <stdint.h>

inline constexpr uint32_t LOAD_ADDRESS = 0x80060000;  // where the image is loaded and the kernel unpacked
inline constexpr uint32_t LINK_BASE = 0x81800000;     // where the image is linked and runs
inline constexpr uint32_t BOOT_STACK_SIZE = 0x2000;
inline constexpr uint32_t CACHE_LINE_SIZE = 32;

// The room below the running loader: no kernel may be larger.
inline constexpr uint32_t KERNEL_SIZE_MAX = LINK_BASE - LOAD_ADDRESS;

// Link-time addresses; only their addresses mean anything.
extern "C" {
extern const uint8_t STREAM_START[];  // first byte of the compressed stream
extern const uint8_t IMAGE_END[];     // one past the stream's last byte, the end of the image
extern uint8_t BSS_START[];           // IMAGE_END rounded up to 32: the static cells
extern uint8_t BSS_END[];             // BSS_START + 32: the bottom of boot_stack
extern uint8_t STACK_TOP[];           // BSS_END + BOOT_STACK_SIZE: base of probability_workspace
extern uint8_t RAM_END[];             // one past the board's last RAM byte, from the image build
}

// The record that the LZMA decoder adapter takes: the stream's properties, then where the
// probability counters live. The four fields stay together and in this order.
struct lzma_decoder_state {
  uint32_t lc;
  uint32_t lp;
  uint32_t pb;
  uint32_t *probabilities;
};

// The static cells, all in the BSS and zero after startup.
extern "C" {
extern uint32_t payload_remaining;        // stream bytes not yet taken by payload_next_byte
extern const uint8_t *payload_cursor;     // next unread stream byte
extern lzma_decoder_state decoder_state;  // lc, lp, pb, probabilities
extern uint32_t kernel_size;              // low 32 bits of the header's size field
extern uint32_t kernel_load_address;      // where the kernel is unpacked and entered
}
