# Boot flow's C++ sources (startup.S and the linker script are listed by the target build;
# the LZMA SDK's LzmaDec.c is compiled by it too, with lzma_glue.cpp its only user).
set(BOOT_SOURCES
  boot/cells.cpp
  boot/boot_main.cpp
  boot/stream_header.cpp
  boot/decompress_kernel.cpp
  boot/lzma_glue.cpp
  boot/cache_sync.cpp
  boot/hand_off.cpp
  boot/halt.cpp
)
