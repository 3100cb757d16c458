#pragma once
// Shared fixtures of the system tests: build real images with the image tool, boot them in
// the board simulator, and look at what the loader did.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tests/image/test_support.h"

namespace system_test {

namespace fs = std::filesystem;
using image_test::scratch_directory;

inline constexpr uint32_t LOAD_ADDRESS = 0x80060000;
inline constexpr uint32_t LINK_BASE = 0x81800000;
inline constexpr uint32_t CACHE_LINE = 32;
inline constexpr uint32_t HIT_WRITEBACK_INV_D = 0x15;
inline constexpr uint32_t HIT_INVALIDATE_I = 0x10;

// What a good boot prints before the kernel runs, carriage returns included.
extern const std::string BANNER;
std::string good_boot_transcript(uint32_t entry = LOAD_ADDRESS);

// One image as the tool wrote it.
struct built_image {
  fs::path elf, bin, map_file;
  std::map<std::string, uint64_t> map;
  std::vector<uint8_t> raw;  // loader.bin

  uint32_t operator[](const std::string &name) const;
  // Offset of the stream's first byte in the raw image.
  uint32_t stream_offset() const;
};

// Runs the image tool; fails the test (throws) with the tool's output if it refuses.
built_image build_from_kernel(const fs::path &out, const fs::path &kernel,
                              const std::vector<std::string> &options = {});
built_image build_from_stream(const fs::path &out, const fs::path &stream,
                              const std::vector<std::string> &options = {});

// Compresses with the SDK's own encoder, optionally with an end marker.
std::vector<uint8_t> compress(const fs::path &scratch, const std::vector<uint8_t> &kernel,
                              const std::vector<std::string> &options = {},
                              bool end_marker = false);

// Deterministic kernel-like bytes: instruction-like words, tables and text.
std::vector<uint8_t> kernel_like_bytes(std::size_t size, uint32_t seed = 1);

// The raw image with `bytes` written over the stream from `offset` on.
std::vector<uint8_t> patch_stream(const built_image &image, uint32_t offset,
                                  const std::vector<uint8_t> &bytes);

// The write fence for a loader image: the layout from its map, the kernel region and the
// workspace from the stream header in raw (the image's bytes, possibly patched).
boardsim::Fence fence_for(const built_image &image, const std::vector<uint8_t> &raw);
// The fence that boot_raw puts up for raw: none unless its code and length are those of an
// image built in this process.
std::optional<boardsim::Fence> known_fence(const std::vector<uint8_t> &raw);
// The fence that boot_elf puts up: from loader.map beside the ELF, if there is one.
std::optional<boardsim::Fence> elf_fence(const fs::path &elf);

// A board with the raw image loaded at LOAD_ADDRESS (the way the previous stage does),
// booted to an end state. Both helpers put up the write fence unless config has one: from
// loader.map beside the ELF, and for raw bytes whose code and length are those of an image
// built by build_from_* in this process (whatever its stream holds) from that image's map.
struct boot_result {
  std::unique_ptr<boardsim::Board> board;
  boardsim::EndState end;
};
boot_result boot_raw(const std::vector<uint8_t> &raw, boardsim::Config config = {},
                     uint32_t address = LOAD_ADDRESS);
boot_result boot_elf(const fs::path &elf, boardsim::Config config = {});

// The cache operations issued on lines below LINK_BASE: the kernel's.
std::vector<boardsim::CacheEvent> kernel_cache_events(const boardsim::Board &board);

// Checks that events are, line by line from first through last, the data-cache operation
// then the instruction-cache one; returns a description of the first mismatch, or "".
std::string check_line_pairs(const std::vector<boardsim::CacheEvent> &events, uint32_t first,
                             uint32_t last);

}  // namespace system_test
