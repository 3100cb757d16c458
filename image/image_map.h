#pragma once
// loader.map: the image's link-time addresses and its room, one "NAME 0xVALUE" line each.

#include <cstdint>
#include <string>

namespace image {

struct image_map {
  uint32_t stream_start, image_end, bss_start, bss_end, stack_top, boot_main;
  uint32_t kernel_size;
  uint32_t properties;
  uint64_t workspace_end, ram_end;
};

std::string format_image_map(const image_map &map, const std::string &source);

}  // namespace image
