// One character on the SoC UART: poll, store, poll.
#include "console.h"

#include "../hardware/hardware.h"

namespace {

// No time-out: the UART is the only way out for the loader's messages, so waiting for it
// is all that can be done.
void wait_for_transmitter_empty() {
  while ((read_device_word(UART_LSR) & UART_LSR_THRE) == 0) {
  }
}

}  // namespace

extern "C" void uart_put_char(int32_t character) {
  wait_for_transmitter_empty();
  // The whole word goes out; the UART takes the character from its low 8 bits.
  write_device_word(UART_THR, static_cast<uint32_t>(character));
  // Waiting again before returning means the character has left the holding register
  // when the caller goes on (e.g. into a halt or the kernel).
  wait_for_transmitter_empty();
}
