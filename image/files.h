#pragma once
// Whole-file reads and writes, and the staging directory in which an image is assembled
// before it replaces anything in the output directory.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace image {

// Throws image_error naming the file if it cannot be read.
std::vector<uint8_t> read_file(const std::filesystem::path &file);
void write_file(const std::filesystem::path &file, std::span<const uint8_t> bytes);
void write_file(const std::filesystem::path &file, const std::string &text);

// A fresh directory inside `parent`, removed with everything in it when this goes away.
class staging_directory {
 public:
  explicit staging_directory(const std::filesystem::path &parent);
  ~staging_directory();
  staging_directory(const staging_directory &) = delete;
  staging_directory &operator=(const staging_directory &) = delete;

  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace image
