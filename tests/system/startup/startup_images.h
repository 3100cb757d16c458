#pragma once
// Images and checks shared by the entry-routine and layout tests: small images whose end
// falls on a cache line or inside one, and the cache record that startup leaves.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/system/boot_support.h"

namespace system_test {

inline constexpr uint32_t KSEG_MASK = 0x1FFFFFFF;  // CPU address to physical

// Four distinct boot arguments, one with the top bit set.
inline constexpr std::array<uint32_t, 4> BOOT_ARGS = {0xDEADBEEF, 0x00000001, 0x7FFFFFFE,
                                                      0x01234567};

enum class image_end { on_line, in_line };
const char *to_string(image_end end);

// A small image with a real kernel whose IMAGE_END is a multiple of 32 (on_line), or is
// not, and not even a multiple of 4 (in_line); built once per process.
const built_image &small_image(image_end end);

// Offset in the image of startup's copy loop: the target of its first backward branch.
uint32_t copy_loop_offset(const std::vector<uint8_t> &raw);

// What the relocation span's alignment gap must hold when the image was loaded at `loaded`:
// the RAM that followed the loaded image, never written.
std::vector<uint8_t> gap_source_pattern(const built_image &image, uint32_t loaded);

// The span's cache record: every line from LINK_BASE up to BSS_START (exclusive), the
// data-cache operation then the instruction-cache one, then exactly one sync and nothing
// else. Returns a description of the first mismatch, or "".
std::string check_span_sync(const std::vector<boardsim::CacheEvent> &events,
                            uint32_t bss_start);

// The cache operations that startup issues while it runs from the image loaded below
// LINK_BASE; from boot_main on the loader runs at LINK_BASE.
std::vector<boardsim::CacheEvent> loaded_image_events(const boardsim::Board &board);

}  // namespace system_test
