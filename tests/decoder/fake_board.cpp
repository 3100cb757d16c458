/*
 * Printed text collects in one string for the whole process, which stays until a caller clears it
 * through the returned reference. The two calls that must not return throw instead, so a test can
 * catch how the run ended.
 */
#include "fake_board.h"

#include <cstdio>

#include "../../console/console.h"
#include "../../hardware/hardware.h"

namespace test {

std::string &console_text() {
  static std::string text;
  return text;
}

}  // namespace test

// Only the one conversion that Boot flow's messages use: "%08x".
extern "C" void lp_Print(const char *format, const print_word *arguments) {
  std::string &out = test::console_text();
  for (const char *c = format; *c != '\0'; c++) {
    // The && chain stops at the terminator, so a lone % at the end of the format is not read past.
    if (c[0] == '%' && c[1] == '0' && c[2] == '8' && c[3] == 'x') {
      char field[16];
      std::snprintf(field, sizeof field, "%08x", static_cast<uint32_t>(*arguments++));
      out += field;
      c += 3;
    } else {
      out += *c;
    }
  }
}

extern "C" [[noreturn]] void idle_forever() { throw test::halted{}; }

extern "C" [[noreturn]] void jump_to_kernel(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                            uint32_t entry, uint32_t stack_pointer) {
  throw test::jumped{a0, a1, a2, a3, entry, stack_pointer};
}
