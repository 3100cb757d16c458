/*
 * Reads and writes whole files, turning stream failures into image_error with the path, and owns
 * the temporary directory that a build works in.
 */
#include "files.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "image_error.h"

namespace image {

std::vector<uint8_t> read_file(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw image_error(file.string() + ": cannot open: " + std::strerror(errno));
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reaching the end of the file is the normal way out of the read; only bad() marks a real
  // failure.
  if (in.bad()) throw image_error(file.string() + ": read error");
  return bytes;
}

void write_file(const std::filesystem::path &file, std::span<const uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw image_error(file.string() + ": cannot create: " + std::strerror(errno));
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk may show up only here. The check must
  // therefore come after it.
  out.close();
  if (!out) throw image_error(file.string() + ": write error");
}

void write_file(const std::filesystem::path &file, const std::string &text) {
  write_file(file, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

staging_directory::staging_directory(const std::filesystem::path &parent) {
  std::string pattern = (parent / ".loader-image-XXXXXX").string();
  // mkdtemp replaces the X characters in pattern itself, so the path is taken from it afterwards.
  if (!mkdtemp(pattern.data()))
    throw image_error(parent.string() + ": cannot create a staging directory: " +
                      std::strerror(errno));
  path_ = pattern;
}

staging_directory::~staging_directory() {
  // A destructor must not throw, least of all while a build error is unwinding, so a failed
  // cleanup is ignored.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace image
