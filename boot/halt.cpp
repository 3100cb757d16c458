// The end of every failure: a message, then an idle loop that nothing leaves.
#include "../console/console.h"
#include "../hardware/hardware.h"
#include "boot.h"

void halt_system() {
  console_print("\nSystem halted!\n");
  idle_forever();
}

void data_error_exit() {
  console_print("failed, ");
  console_print("data error!\n");
  halt_system();
}
