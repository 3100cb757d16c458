#pragma once
// Host stand-ins for what boot_main reaches outside Boot flow: the console (lp_Print) and
// the hardware layer. The halt and the jump into the kernel end the run with exceptions.

#include <cstdint>
#include <string>

namespace test {

struct halted {};

struct jumped {
  uint32_t a0, a1, a2, a3;
  uint32_t entry;
  uint32_t stack_pointer;
};

// Everything printed since the last reset, as the console would send it (before the
// carriage returns that it adds).
std::string &console_text();

}  // namespace test
