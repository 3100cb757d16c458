# The real instructions behind hardware/hardware.h, for the target build only; host unit
# tests link fakes of their own instead.
set(HARDWARE_SOURCES
  hardware/mips32/device_word.S
  hardware/mips32/cache_line.S
  hardware/mips32/idle_forever.S
  hardware/mips32/jump_to_kernel.S
)
