/*
 * Models the two UART registers the simulated code may use: 32-bit loads of LSR and 32-bit stores
 * to THR. load and store return an empty string for these and a description of the broken contract
 * for any other access. Both log the access first, so a refused one is recorded too.
 */
#include "sim/uart.h"

#include <cstdio>

namespace boardsim {
namespace {

// The idle 16550 reports both the holding register and the shift register empty.
constexpr uint32_t LSR_IDLE = 0x60;

std::string describe(const char *what, uint32_t offset, unsigned width) {
  char text[128];
  std::snprintf(text, sizeof text, "UART contract broken: %u-byte %s at offset 0x%02x (0x%08x)",
                width, what, offset, UART_PHYSICAL + offset);
  return text;
}

}  // namespace

Uart::Uart(uint32_t busy_polls, bool busy_at_start, std::function<void(char)> sink,
           std::function<uint64_t()> next_order)
    : busy_polls_(busy_polls),
      busy_left_(busy_at_start ? busy_polls : 0),
      sink_(std::move(sink)),
      next_order_(std::move(next_order)) {}

std::string Uart::load(uint32_t offset, unsigned width, uint32_t &value) {
  value = 0;
  if (offset == UART_LSR_OFFSET && width == 4) {
    // With busy_polls 2, the two LSR loads after a character give 0 and the third gives 0x60.
    if (busy_left_ > 0) {
      --busy_left_;
    } else {
      value = LSR_IDLE;
    }
  }
  accesses_.push_back({UartAccess::Kind::load, offset, width, value, next_order_()});
  if (offset == UART_LSR_OFFSET && width == 4) return {};
  if (offset == UART_THR_OFFSET && width == 4) return describe("load from THR", offset, width);
  return describe("load", offset, width);
}

std::string Uart::store(uint32_t offset, unsigned width, uint32_t value) {
  accesses_.push_back({UartAccess::Kind::store, offset, width, value, next_order_()});
  if (offset == UART_THR_OFFSET && width == 4) {
    const char c = static_cast<char>(value & 0xFF);
    console_ += c;
    if (sink_) sink_(c);
    // Restarts the countdown for each character; a store while the UART is still busy is accepted
    // as well.
    busy_left_ = busy_polls_;
    return {};
  }
  if (offset == UART_LSR_OFFSET && width == 4) return describe("store to LSR", offset, width);
  return describe("store", offset, width);
}

}  // namespace boardsim
