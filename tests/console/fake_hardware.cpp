/*
 * Implements the hardware layer with plain variables so the console code can run on a host. Loads
 * of LSR count a busy counter down and stores to THR reload it, and both append to one access list
 * that the query functions return or derive their results from. This state is shared by the whole
 * process, so a test calls reset_fake_uart before it drives the console.
 */
#include "fake_hardware.h"

#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "hardware/hardware.h"

namespace {

std::vector<uart_access> accesses;
int busy_polls_left = 0;
int busy_polls_per_store = 0;

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

[[noreturn]] void not_for_console_tests(const char *routine) {
  std::fprintf(stderr, "fake hardware: %s called; the console must never do that\n", routine);
  std::abort();
}

}  // namespace

void reset_fake_uart(int busy_polls_after_store, int busy_polls_initially) {
  accesses.clear();
  busy_polls_per_store = busy_polls_after_store;
  busy_polls_left = busy_polls_initially;
}

const std::vector<uart_access> &fake_uart_accesses() { return accesses; }

std::vector<uint32_t> fake_uart_stored_words() {
  std::vector<uint32_t> words;
  for (const uart_access &access : accesses) {
    if (access.kind == uart_access::store) {
      words.push_back(access.value);
    }
  }
  return words;
}

std::string fake_uart_text() {
  std::string text;
  for (uint32_t word : fake_uart_stored_words()) {
    // Keeps only the low byte, so the sign-extended word 0xFFFFFFE9 becomes the character 0xE9.
    text.push_back(static_cast<char>(word & 0xFF));
  }
  return text;
}

extern "C" uint32_t read_device_word(uint32_t address) {
  if (address != UART_LSR) {
    throw hardware_misuse("32-bit load from " + hex(address) + "; only UART_LSR may be read");
  }
  uint32_t value = FAKE_LSR_IDLE;
  // With 2 polls left, three loads read busy, busy, idle; an idle load leaves the counter at 0.
  if (busy_polls_left > 0) {
    --busy_polls_left;
    value = FAKE_LSR_BUSY;
  }
  accesses.push_back({uart_access::load, address, value});
  return value;
}

extern "C" void write_device_word(uint32_t address, uint32_t value) {
  if (address != UART_THR) {
    throw hardware_misuse("32-bit store of " + hex(value) + " to " + hex(address) +
                          "; only UART_THR may be written");
  }
  // Checked before the access is recorded, so a refused store changes neither the list nor the
  // counter.
  if (busy_polls_left > 0) {
    throw hardware_misuse("store to UART_THR while the transmitter reports busy");
  }
  accesses.push_back({uart_access::store, address, value});
  busy_polls_left = busy_polls_per_store;
}

extern "C" void writeback_invalidate_dcache_line(uint32_t) {
  not_for_console_tests("writeback_invalidate_dcache_line");
}

extern "C" void invalidate_icache_line(uint32_t) { not_for_console_tests("invalidate_icache_line"); }

// The exception unwinds through the console code back to the test, where a real endless loop would
// hang it.
extern "C" void idle_forever() { throw idle_forever_reached{}; }

extern "C" void jump_to_kernel(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  not_for_console_tests("jump_to_kernel");
}
