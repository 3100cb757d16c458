/*
 * Turns a kernel or an LZMA stream into a loader image by running the image tool, then boots the
 * result on a simulated board behind a write fence. Both build functions end in build(), which
 * also records the image's code, length and layout in a process-wide list. boot_raw() searches
 * that list to derive a fence from bare bytes, so the image has to be built first in the same
 * process; boot_elf() reads loader.map beside the ELF instead. The remaining helpers make input
 * data and check the cache operations of a finished run.
 */
#include "boot_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "sim/elf_image.h"
#include "sim/loader_fence.h"

namespace system_test {

const std::string BANNER =
    "\n\r\n\rBrevane kernel loader for AR7XXX/AR9XXX\n\r"
    "Unpacks the LZMA-compressed kernel and starts it\n\r";

std::string good_boot_transcript(uint32_t entry) {
  char start[64];
  std::snprintf(start, sizeof start, "Starting kernel at %08x...\n\r\n\r", entry);
  return BANNER + "Decompressing kernel... done!\n\r" + start;
}

// Throws on a missing symbol and keeps the low 32 bits of the map's value, so a sign-extended
// 0xFFFFFFFF81800000 would read as 0x81800000.
uint32_t built_image::operator[](const std::string &name) const {
  const auto found = map.find(name);
  if (found == map.end()) throw std::runtime_error("no " + name + " in " + map_file.string());
  return static_cast<uint32_t>(found->second);
}

// The raw image begins at LINK_BASE, so a STREAM_START of 0x81802000 would mean offset 0x2000.
uint32_t built_image::stream_offset() const { return (*this)["STREAM_START"] - LINK_BASE; }

namespace {

// The values are matched to LoaderLayout by position, so their order must follow its declaration.
boardsim::LoaderLayout layout_of(const built_image &image) {
  return {image["LINK_BASE"], image["STREAM_START"], image["BSS_START"], image["BSS_END"],
          image["STACK_TOP"],  image["boot_main"],    image["RAM_END"]};
}

// The images built in this process, by their code and strings (which hold every address of
// the layout) and length, so that a raw boot of one of them, patched or not, gets its fence.
struct known_image {
  std::vector<uint8_t> code;
  std::size_t length;
  boardsim::LoaderLayout layout;
};
std::vector<known_image> &known_images() {
  static std::vector<known_image> images;
  return images;
}

// Searches newest first. Comparing the length before the code keeps std::equal inside raw, and the
// stream bytes are left out, so a patched stream still matches. The pointer leads into the list
// and may dangle once the next build() adds to it.
const boardsim::LoaderLayout *known_layout(const std::vector<uint8_t> &raw) {
  for (auto image = known_images().rbegin(); image != known_images().rend(); ++image)
    if (raw.size() == image->length && std::equal(image->code.begin(), image->code.end(), raw.begin()))
      return &image->layout;
  return nullptr;
}

built_image build(const fs::path &out, std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--out", out.string()});
  const auto result = image_test::run_tool(arguments);
  if (result.status != 0)
    throw std::runtime_error("loader-image refused: " + result.output);
  built_image image{out / "loader.elf", out / "loader.bin", out / "loader.map", {}, {}};
  image.map = image_test::read_map(image.map_file);
  image.raw = image_test::read_bytes(image.bin);
  // The clamp keeps the range inside raw if the map puts the stream beyond the file's end.
  const auto code_end = image.raw.begin() + std::min<std::ptrdiff_t>(image.stream_offset(), image.raw.size());
  known_images().push_back({{image.raw.begin(), code_end}, image.raw.size(), layout_of(image)});
  return image;
}

}  // namespace

built_image build_from_kernel(const fs::path &out, const fs::path &kernel,
                              const std::vector<std::string> &options) {
  std::vector<std::string> arguments{"--kernel", kernel.string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return build(out, arguments);
}

built_image build_from_stream(const fs::path &out, const fs::path &stream,
                              const std::vector<std::string> &options) {
  std::vector<std::string> arguments{"--stream", stream.string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return build(out, arguments);
}

// The file names are fixed, so a second call with the same scratch directory overwrites the first
// one's files; the result is returned as bytes.
std::vector<uint8_t> compress(const fs::path &scratch, const std::vector<uint8_t> &kernel,
                              const std::vector<std::string> &options, bool end_marker) {
  const fs::path in = scratch / "kernel to compress";
  const fs::path out = scratch / "compressed.lzma";
  image_test::write_bytes(in, kernel);
  std::vector<std::string> argv{LZMA_ALONE, "e", in.string(), out.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  if (end_marker) argv.push_back("-eos");
  const auto result = image_test::run(argv);
  if (result.status != 0) throw std::runtime_error("lzma_alone failed: " + result.output);
  return image_test::read_bytes(out);
}

std::vector<uint8_t> kernel_like_bytes(std::size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes;
  // Items are at most 7 bytes long, so the last one passes size by 6 at most and the spare 64
  // avoid a reallocation.
  bytes.reserve(size + 64);
  // The + 1 gives seed 0 a nonzero state; xorshift would stay at 0 for good.
  uint32_t state = seed * 2654435761u + 1;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  static const char *const words[] = {"kernel ", "device ", "memory ", "init ", "probe ",
                                      "irq ", "cpu ", "mips ", "\n"};
  while (bytes.size() < size) {
    const uint32_t kind = next() % 4;
    if (kind < 2) {  // an instruction-like word: few opcodes, registers, small immediates
      // The ranges keep the fields from overlapping: 5, 3, 1 and 0x10 make 0x50610010.
      const uint32_t word = (next() % 8) << 28 | (next() % 32) << 21 | (next() % 4) << 16 |
                            (next() % 256);
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(word >> shift));
    } else if (kind == 2) {
      const char *text = words[next() % 9];
      while (*text) bytes.push_back(uint8_t(*text++));
    } else {
      bytes.insert(bytes.end(), 4, 0);
    }
  }
  bytes.resize(size);
  return bytes;
}

// Length and code stay as built, so known_layout() still recognises the patched copy.
std::vector<uint8_t> patch_stream(const built_image &image, uint32_t offset,
                                  const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> raw = image.raw;
  const std::size_t at = image.stream_offset() + offset;
  if (at + bytes.size() > raw.size()) throw std::out_of_range("patch past the image's end");
  std::copy(bytes.begin(), bytes.end(), raw.begin() + static_cast<std::ptrdiff_t>(at));
  return raw;
}

boardsim::Fence fence_for(const built_image &image, const std::vector<uint8_t> &raw) {
  return boardsim::loader_fence(layout_of(image), raw);
}

std::optional<boardsim::Fence> known_fence(const std::vector<uint8_t> &raw) {
  if (const boardsim::LoaderLayout *layout = known_layout(raw)) return boardsim::loader_fence(*layout, raw);
  return std::nullopt;
}

boot_result boot_raw(const std::vector<uint8_t> &raw, boardsim::Config config,
                     uint32_t address) {
  if (!config.budget) config.budget = 4'000'000'000ull;
  // Looked up before the Board is made, because the fence reaches it through config.
  if (!config.fence) config.fence = known_fence(raw);
  boot_result result{std::make_unique<boardsim::Board>(config), {}};
  result.board->load_raw(raw, address);
  result.end = result.board->run();
  return result;
}

std::optional<boardsim::Fence> elf_fence(const fs::path &elf) {
  const fs::path map = elf.parent_path() / "loader.map";
  if (!fs::exists(map)) return std::nullopt;
  const boardsim::ElfImage image = boardsim::parse_elf(image_test::read_bytes(elf));
  if (image.segments.empty()) return std::nullopt;
  // The first segment's bytes stand for the raw image here, so the loader must be the ELF's first
  // segment.
  return boardsim::loader_fence(boardsim::read_loader_map(map.string()), image.segments.front().bytes);
}

boot_result boot_elf(const fs::path &elf, boardsim::Config config) {
  if (!config.budget) config.budget = 4'000'000'000ull;
  if (!config.fence) config.fence = elf_fence(elf);
  boot_result result{std::make_unique<boardsim::Board>(config), {}};
  result.board->load_elf_file(elf.string());
  result.end = result.board->run();
  return result;
}

// Two tests pick the kernel's lines: an address below LINK_BASE drops the loader's own lines, and
// a pc at or above it drops operations issued by code running below it.
std::vector<boardsim::CacheEvent> kernel_cache_events(const boardsim::Board &board) {
  std::vector<boardsim::CacheEvent> kernel;
  for (const auto &event : board.cache_events())
    if (event.kind == boardsim::CacheEvent::Kind::cache && event.address < LINK_BASE &&
        event.pc >= LINK_BASE)
      kernel.push_back(event);
  return kernel;
}

// first must be the start of a line, and last, which is inclusive, must not be below it:
// 0x80060000 to 0x80060020 is 0x20 / 32 + 1 = 2 lines and so 4 events.
std::string check_line_pairs(const std::vector<boardsim::CacheEvent> &events, uint32_t first,
                             uint32_t last) {
  const uint64_t lines = (uint64_t{last} - first) / CACHE_LINE + 1;
  std::ostringstream problem;
  // Settling the count first keeps the indexes 2 * line and 2 * line + 1 below in range.
  if (events.size() != 2 * lines) {
    problem << events.size() << " cache operations for " << lines << " lines";
    return problem.str();
  }
  for (uint64_t line = 0; line < lines; ++line) {
    const uint32_t address = static_cast<uint32_t>(first + line * CACHE_LINE);
    const auto &data = events[2 * line];
    const auto &instruction = events[2 * line + 1];
    if (data.kind != boardsim::CacheEvent::Kind::cache || data.op != HIT_WRITEBACK_INV_D ||
        data.address != address || instruction.kind != boardsim::CacheEvent::Kind::cache ||
        instruction.op != HIT_INVALIDATE_I || instruction.address != address) {
      problem << std::hex << "line 0x" << address << ": got op 0x" << data.op << " at 0x"
              << data.address << ", then op 0x" << instruction.op << " at 0x"
              << instruction.address;
      return problem.str();
    }
  }
  return "";
}

}  // namespace system_test
