#pragma once
// The image build: compress (or take) the stream, check it against the loader's limits,
// link it behind the loader, and write loader.bin, loader.elf and loader.map.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace image {

struct build_options {
  std::optional<std::filesystem::path> kernel;  // exactly one of kernel and stream
  std::optional<std::filesystem::path> stream;
  std::filesystem::path out;
  unsigned lc = 1, lp = 2, pb = 2;
  unsigned dictionary_log2 = 23;  // 8 MiB
  uint64_t ram_size = 32 << 20;
  std::filesystem::path compressor;
  std::filesystem::path linker;
  std::filesystem::path objcopy;
  std::filesystem::path loader_object;
  std::filesystem::path linker_script;
};

struct build_result {
  uint32_t image_length;
  uint32_t kernel_size;
};

// Throws image_error on any refusal; the output directory then holds no image.
build_result build_image(const build_options &options);

// Names of the files written into the output directory.
inline constexpr const char *IMAGE_BIN = "loader.bin";
inline constexpr const char *IMAGE_ELF = "loader.elf";
inline constexpr const char *IMAGE_MAP = "loader.map";

}  // namespace image
