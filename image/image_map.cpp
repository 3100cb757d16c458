/*
 * Builds the text of the map as one string: a comment header, then three groups of lines, all
 * formatted by the same local helper. Values come from the caller's image_map and the layout
 * constants; lengths and headroom are worked out here by subtraction.
 */
#include "image_map.h"

#include <cstdio>

#include "boot/image_layout.h"
#include "text.h"

namespace image {

std::string format_image_map(const image_map &map, const std::string &source) {
  std::string text = "# Loader image map, built from " + source +
                     "\n# One \"NAME 0xVALUE\" line per value; lines starting with '#' are "
                     "comments.\n";
  // The longest name, HEADROOM_BELOW_LINK_BASE, fills the 24-column field exactly, and 96 bytes
  // leave ample room for it and a 64-bit value.
  const auto line = [&](const char *name, uint64_t value) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%-24s %s\n", name, hex(value).c_str());
    text += buffer;
  };
  text += "# Link-time addresses\n";
  line("LINK_BASE", LINK_BASE);
  line("LOAD_ADDRESS", LOAD_ADDRESS);
  line("STREAM_START", map.stream_start);
  line("IMAGE_END", map.image_end);
  line("BSS_START", map.bss_start);
  line("BSS_END", map.bss_end);
  line("STACK_TOP", map.stack_top);
  line("boot_main", map.boot_main);
  text += "# Sizes\n";
  line("IMAGE_LENGTH", map.image_end - LINK_BASE);
  line("STREAM_LENGTH", map.image_end - map.stream_start);
  line("RELOCATION_SPAN", map.bss_start - LINK_BASE);
  line("STREAM_PROPERTIES", map.properties);
  line("KERNEL_SIZE", map.kernel_size);
  text += "# Room: the kernel below LINK_BASE, the probability workspace in RAM\n";
  line("KERNEL_END", uint64_t{LOAD_ADDRESS} + map.kernel_size);
  // Unsigned, so the kernel must end at or below LINK_BASE; past it the difference would wrap to a
  // huge value.
  line("HEADROOM_BELOW_LINK_BASE", LINK_BASE - (uint64_t{LOAD_ADDRESS} + map.kernel_size));
  line("WORKSPACE_END", map.workspace_end);
  line("RAM_END", map.ram_end);
  line("HEADROOM_IN_RAM", map.ram_end - map.workspace_end);
  return text;
}

}  // namespace image
