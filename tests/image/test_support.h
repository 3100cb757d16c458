#pragma once
// Helpers for the image build tests: scratch directories, running programs, reading the
// tool's outputs.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace image_test {

namespace fs = std::filesystem;

// A fresh directory (with a space in its name, as users' paths may have) removed on exit.
class scratch_directory {
 public:
  scratch_directory();
  ~scratch_directory();
  scratch_directory(const scratch_directory &) = delete;
  scratch_directory &operator=(const scratch_directory &) = delete;
  const fs::path &path() const { return path_; }
  fs::path operator/(const std::string &name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct run_result {
  int status;
  std::string output;  // stdout and stderr together
};

run_result run(const std::vector<std::string> &argv);
// Runs loader-image with these arguments.
run_result run_tool(const std::vector<std::string> &arguments);

std::vector<uint8_t> read_bytes(const fs::path &file);
void write_bytes(const fs::path &file, const std::vector<uint8_t> &bytes);
void write_text(const fs::path &file, const std::string &text, bool executable = false);

// loader.map as NAME -> value; '#' lines skipped.
std::map<std::string, uint64_t> read_map(const fs::path &file);

// A 13-byte LZMA-alone header followed by `payload` filler bytes.
std::vector<uint8_t> make_stream(uint8_t properties, uint64_t decoded_size,
                                 std::size_t payload);

// A fake compressor that ignores its input and writes `stream` as its output.
fs::path fake_compressor(const fs::path &directory, const std::vector<uint8_t> &stream);

// True if DIR holds none of the tool's outputs and no staging directory.
bool holds_no_image(const fs::path &directory);

// The section table of a big-endian ELF32 file, names resolved.
struct elf_section {
  std::string name;
  uint32_t type, flags, address, offset, size, link, info, alignment, entry_size;
};
std::vector<elf_section> read_sections(const std::vector<uint8_t> &elf);

uint16_t be16(const std::vector<uint8_t> &bytes, std::size_t offset);
uint32_t be32(const std::vector<uint8_t> &bytes, std::size_t offset);

}  // namespace image_test
