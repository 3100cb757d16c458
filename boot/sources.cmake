# Boot flow's C++ sources (startup.S and the linker script are listed by the target build).
set(BOOT_SOURCES
  boot/cells.cpp
  boot/boot_main.cpp
)
