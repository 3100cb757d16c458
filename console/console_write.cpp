// A counted buffer on the console, every line feed followed by a carriage return.
#include "console.h"

extern "C" void console_write(uint32_t /*unused*/, const char *buffer, int32_t length) {
  // A lone 0 byte is the formatter's end marker: nothing to send.
  if (length == 1 && buffer[0] == 0) {
    return;
  }
  // Signed on purpose: a length with bit 31 set sends nothing and reads nothing.
  if (length <= 0) {
    return;
  }
  for (int32_t index = 0; index < length; ++index) {
    // Widened as a signed byte, so 0x80 and up go out with bits 8..31 set.
    const int8_t byte = static_cast<int8_t>(buffer[index]);
    uart_put_char(byte);
    if (byte == '\n') {
      uart_put_char('\r');
    }
  }
}
