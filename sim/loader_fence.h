#pragma once
// The write fence for a loader image: its layout from the image build's map (loader.map),
// and the kernel region and probability workspace from the stream header in the image, as
// the loader reads it.

#include <cstdint>
#include <span>
#include <string>

#include "sim/board.h"

namespace boardsim {

// The addresses of a loader's layout, as CPU addresses.
struct LoaderLayout {
  uint32_t link_base = 0;
  uint32_t stream_start = 0;
  uint32_t bss_start = 0;
  uint32_t bss_end = 0;
  uint32_t stack_top = 0;
  uint32_t boot_main = 0;
  uint32_t ram_end = 0;  // the map's RAM_END: the loader refuses a workspace that passes it
};

// Reads the map's "NAME 0xVALUE" lines ('#' lines are comments); throws std::runtime_error
// naming the file and the line or name that is wrong or missing.
LoaderLayout read_loader_map(const std::string &path);

// The fence for image, the image's bytes from its first one (as linked at link_base). The
// workspace is 1846 + 768 * 2^(lc + lp) 32-bit counters from stack_top. A header that the
// loader refuses (properties byte 225 or more, or one whose workspace would end past
// ram_end; a size of 0, above the room below link_base or with a non-zero high half), or
// that the image cuts off, owns neither region.
Fence loader_fence(const LoaderLayout &layout, std::span<const uint8_t> image);

}  // namespace boardsim
