/*
 * Builds the write fence for a loader from two sources: addresses named in a text map, and the
 * header at the start of the stream inside the image. read_loader_map throws on a bad line or a
 * missing name, while loader_fence never reports a bad header; it returns a fence without kernel
 * region or workspace instead.
 */
#include "sim/loader_fence.h"

#include <fstream>
#include <map>
#include <algorithm>
#include <sstream>

#include "sim/address.h"
#include <stdexcept>

namespace boardsim {

LoaderLayout read_loader_map(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open the loader map " + path);
  std::map<std::string, uint64_t> values;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, value;
    if (!(fields >> name >> value)) throw std::runtime_error(path + ":" + std::to_string(number) + ": not a NAME VALUE line");
    size_t used = 0;
    uint64_t number_value = 0;
    try {
      number_value = std::stoull(value, &used, 0);
    } catch (const std::logic_error &) {
      used = 0;
    }
    // Catches text that is no number, trailing characters such as 12x, and values too wide for an
    // address.
    if (used == 0 || used != value.size() || number_value > UINT32_MAX)
      throw std::runtime_error(path + ":" + std::to_string(number) + ": " + name + " has no 32-bit value: '" + value + "'");
    // A name that occurs twice keeps its last value.
    values[name] = number_value;
  }
  auto get = [&](const char *name) {
    const auto found = values.find(name);
    if (found == values.end()) throw std::runtime_error(path + " has no " + name);
    return static_cast<uint32_t>(found->second);
  };
  return {get("LINK_BASE"), get("STREAM_START"), get("BSS_START"), get("BSS_END"),
          get("STACK_TOP"),  get("boot_main"),    get("RAM_END")};
}

Fence loader_fence(const LoaderLayout &layout, std::span<const uint8_t> image) {
  // Starts with kernel size 0 and the workspace ending at stack_top, which is the answer for each
  // early return below.
  Fence fence{layout.link_base, layout.bss_start, layout.bss_end, layout.stack_top,
              layout.boot_main, 0, layout.stack_top};
  constexpr uint32_t header_size = 13, props_limit = 225;
  const uint64_t at = uint64_t{layout.stream_start} - layout.link_base;
  // If stream_start lies below link_base, at has wrapped, so that test must come before at is
  // used.
  if (layout.stream_start < layout.link_base || at + header_size > image.size()) return fence;

  auto le32 = [&](uint64_t offset) {
    return uint32_t{image[at + offset]} | uint32_t{image[at + offset + 1]} << 8 |
           uint32_t{image[at + offset + 2]} << 16 | uint32_t{image[at + offset + 3]} << 24;
  };
  const uint32_t properties = image[at];
  const uint32_t size_low = le32(5), size_high = le32(9);
  const bool size_valid = size_high == 0 && size_low != 0 &&
                          layout.link_base >= KERNEL_ENTRY &&
                          size_low <= layout.link_base - KERNEL_ENTRY;
  if (properties >= props_limit || !size_valid) return fence;

  // A properties byte of 93 gives lc 3 and lp 3 / 9 = 0. The workspace is then 4 * (1846 + 6144) =
  // 31960 bytes above stack_top.
  const uint32_t lc = properties % 9, lp = properties % 45 / 9;
  const uint64_t end = uint64_t{layout.stack_top} + 4 * (1846 + (uint64_t{768} << (lc + lp)));
  if (end > layout.ram_end) return fence;
  fence.kernel_size = size_low;
  fence.workspace_end = static_cast<uint32_t>(std::min<uint64_t>(end, KSEG1_BASE));
  return fence;
}

}  // namespace boardsim
