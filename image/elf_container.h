#pragma once
// The ELF file that carries the image to the board: the image's bytes as one loadable
// segment at the load address, with a minimal section and symbol table.

#include <cstdint>
#include <span>
#include <vector>

namespace image {

inline constexpr uint32_t CONTAINER_IMAGE_OFFSET = 0x1000;

// The container for `image` (linked for LINK_BASE, loaded at LOAD_ADDRESS).
std::vector<uint8_t> make_elf_container(std::span<const uint8_t> image);

}  // namespace image
