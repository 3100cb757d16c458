/*
 * Gives each board memory that already holds the pattern without filling it anew. pattern_file
 * keeps one filled memory file per process and replaces it when a larger size is asked for;
 * PatternedRam maps that file privately and unmaps it when destroyed.
 */
#include "sim/ram.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "sim/pattern.h"

namespace boardsim {
namespace {

// The pattern for the largest RAM asked for so far, in a memory file that every board maps.
struct Template {
  int fd = -1;
  size_t size = 0;
};

std::string system_error(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

int pattern_file(size_t size) {
  static std::mutex lock;
  static Template current;
  const std::lock_guard guard(lock);
  // A word's pattern depends only on its address, so the start of a larger file is exactly the
  // pattern for a smaller RAM.
  if (current.fd >= 0 && current.size >= size) return current.fd;

  const int fd = memfd_create("boardsim-ram-pattern", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error(system_error("cannot create the RAM pattern"));
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    throw std::runtime_error(system_error("cannot size the RAM pattern"));
  }
  void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    close(fd);
    throw std::runtime_error(system_error("cannot map the RAM pattern"));
  }
  // The shared mapping writes through to the file, so the pattern outlasts the munmap.
  fill_pattern(static_cast<uint8_t *>(view), size);
  munmap(view, size);
  // Boards already made keep their own mapping of the old file.
  if (current.fd >= 0) close(current.fd);
  current = {fd, size};
  return fd;
}

}  // namespace

PatternedRam::PatternedRam(size_t size) : size_(size) {
  const int fd = pattern_file(size);
  // MAP_PRIVATE keeps a board's writes out of the file that other boards map.
  void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) throw std::runtime_error(system_error("cannot allocate the board's RAM"));
  bytes_ = static_cast<uint8_t *>(view);
}

PatternedRam::~PatternedRam() {
  if (bytes_ != nullptr) munmap(bytes_, size_);
}

}  // namespace boardsim
