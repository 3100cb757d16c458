// Cache maintenance over the unpacked kernel, so that instruction fetch sees its bytes.
#include "../hardware/hardware.h"
#include "boot.h"
#include "image_layout.h"

void sync_cache_range(uint32_t start, uint32_t size) {
  if (size == 0) return;
  const uint32_t line_mask = ~(CACHE_LINE_SIZE - 1);
  const uint32_t last = (start + size - 1) & line_mask;
  // Stop on the last line itself: "line <= last" never fails for the top line of memory.
  for (uint32_t line = start & line_mask;; line += CACHE_LINE_SIZE) {
    writeback_invalidate_dcache_line(line);
    invalidate_icache_line(line);
    if (line == last) break;
  }
}
