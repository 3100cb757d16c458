// Stand-in until the boot sequence lands: lets the image link and gives tests an address
// at which startup's work is complete.
#include "boot.h"
#include "../hardware/hardware.h"

extern "C" void boot_main(uint32_t, uint32_t, uint32_t, uint32_t) { idle_forever(); }
