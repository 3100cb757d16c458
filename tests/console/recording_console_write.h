#pragma once
// A fake console_write that records each call, for tests of what lp_Print hands over.

#include <stdint.h>

#include <string>
#include <vector>

struct console_write_call {
  uint32_t unused;
  const char *buffer;
  int32_t length;
  std::string bytes;  // the first length bytes of buffer (none for a length of 0 or below)
};

void reset_console_write_calls();
const std::vector<console_write_call> &console_write_calls();
