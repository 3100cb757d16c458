#pragma once
// Console output: characters on the SoC UART, counted buffers, numeric fields and
// formatted printing. Stateless; every call completes before it returns.

#include <stdint.h>

// The UART register contract (16550-compatible, registers 4 bytes apart, uncached KSEG1).
inline constexpr uint32_t UART_BASE = 0xB8020000;
inline constexpr uint32_t UART_THR = UART_BASE + 0x00;  // 32-bit stores only
inline constexpr uint32_t UART_LSR = UART_BASE + 0x14;  // 32-bit loads only
inline constexpr uint32_t UART_LSR_THRE = 0x20;

// The longest literal run or field that lp_Print sends.
inline constexpr int32_t FORMAT_FIELD_MAX = 256;

// One argument word of console_print: 32 bits on the target; on the host wide enough for
// the address that "%s" takes. Each conversion still takes exactly one word.
using print_word = uintptr_t;
#if defined(__mips__)
static_assert(sizeof(print_word) == 4, "the target passes 32-bit argument words");
#endif

extern "C" {
// Waits for an empty transmit holding register, stores the whole word to it (the character
// in its low 8 bits) and waits for the register to empty again. No time-out.
void uart_put_char(int32_t character);

// Sends length bytes from buffer, each widened as a signed byte, a carriage return after
// every line feed. A lone 0 byte (length 1) is an end marker and sends nothing; a length of
// 0 or below sends nothing and reads nothing. The first argument is never read.
void console_write(uint32_t unused, const char *buffer, int32_t length);

// Builds one numeric field at the start of buffer and returns its length,
// max(width, natural length); writes nothing else, no terminating 0 byte. buffer must hold
// the whole field; base is 2..36.
int32_t format_number(char *buffer, uint32_t value, uint32_t base, int negative, int32_t width,
                      int left_adjust, char pad_char, int upper_case);

// Sends format with its conversions filled from consecutive argument words. A run or field
// longer than FORMAT_FIELD_MAX sends "fatal error in lp_Print!" and idles forever.
void lp_Print(const char *format, const print_word *arguments);
}

inline print_word to_print_word(uint32_t value) { return value; }
inline print_word to_print_word(int32_t value) { return static_cast<uint32_t>(value); }
inline print_word to_print_word(const char *text) { return reinterpret_cast<print_word>(text); }

// Gathers its arguments, in order, into consecutive words and hands them to lp_Print.
template <typename... Arguments>
inline void console_print(const char *format, Arguments... arguments) {
  // One spare word so that a call without arguments still has an array to point at.
  const print_word words[] = {to_print_word(arguments)..., 0};
  lp_Print(format, words);
}
