#pragma once
// Reads the loader as ld linked it for LINK_BASE: its symbols and the image's bytes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace image {

struct linked_image {
  std::map<std::string, uint32_t> symbols;  // every named, defined symbol
  std::vector<uint8_t> bytes;               // LINK_BASE up to IMAGE_END

  // The value of a symbol that the link layout must define; throws image_error if absent.
  uint32_t symbol(const std::string &name) const;
};

// Throws image_error if the file is not a big-endian MIPS ELF32 executable, if IMAGE_END is
// missing or below LINK_BASE, or if any allocated byte outside the BSS lies outside the
// image or is writable.
linked_image read_linked_image(const std::filesystem::path &file);

}  // namespace image
