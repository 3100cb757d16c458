/*
 * Replaces console_write with a recorder that appends each call to one shared list, copying the
 * bytes while the caller's buffer still exists.
 */
#include "recording_console_write.h"

#include "console/console.h"

namespace {
std::vector<console_write_call> calls;
}

void reset_console_write_calls() { calls.clear(); }

const std::vector<console_write_call> &console_write_calls() { return calls; }

extern "C" void console_write(uint32_t unused, const char *buffer, int32_t length) {
  calls.push_back({unused, buffer, length,
                   length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string()});
}
