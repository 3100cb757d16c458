#pragma once
// A fake of hardware/hardware.h for host tests of the console: a UART that records every
// register access in order and refuses every access outside its contract.

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

struct uart_access {
  enum kind_type { load, store } kind;
  uint32_t address;
  uint32_t value;  // the word loaded or stored

  bool operator==(const uart_access &) const = default;
};

// Thrown by idle_forever(): the call under test stopped for good at that point.
struct idle_forever_reached {};

// Thrown on a load from THR, a store to LSR, or any access to another address.
struct hardware_misuse : std::logic_error {
  using std::logic_error::logic_error;
};

// Forgets all accesses. After every store to THR the transmitter reports busy for
// busy_polls_after_store polls of LSR; before the first store for busy_polls_initially.
void reset_fake_uart(int busy_polls_after_store = 0, int busy_polls_initially = 0);

const std::vector<uart_access> &fake_uart_accesses();

// The words stored to THR, in order.
std::vector<uint32_t> fake_uart_stored_words();

// The low 8 bits of every stored word, in order: the text on the line.
std::string fake_uart_text();

// What LSR reads while the transmitter is busy or idle: every other bit is set when busy
// and THRE alone is clear, so only THRE can tell the two apart.
inline constexpr uint32_t FAKE_LSR_BUSY = ~uint32_t{0x20};
inline constexpr uint32_t FAKE_LSR_IDLE = 0x60;
