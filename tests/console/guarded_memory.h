#pragma once
// Memory followed by an inaccessible page: reading one byte past what a test hands over
// crashes at once, so a test can show how far the code under test reads.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

class guarded_memory {
 public:
  guarded_memory() {
    page_size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *base = mmap(nullptr, 2 * page_size_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      throw std::runtime_error("guarded_memory: mmap failed");
    }
    base_ = static_cast<unsigned char *>(base);
    if (mprotect(base_ + page_size_, page_size_, PROT_NONE) != 0) {
      munmap(base_, 2 * page_size_);
      throw std::runtime_error("guarded_memory: mprotect failed");
    }
  }
  guarded_memory(const guarded_memory &) = delete;
  guarded_memory &operator=(const guarded_memory &) = delete;
  ~guarded_memory() { munmap(base_, 2 * page_size_); }

  // The first inaccessible byte.
  const void *guard() const { return base_ + page_size_; }

  // Copies items so that they end right at the guard page and returns their address.
  template <typename T>
  const T *place(const std::vector<T> &items) {
    const size_t size = items.size() * sizeof(T);
    if (size > page_size_) {
      throw std::length_error("guarded_memory: more than one page");
    }
    unsigned char *start = base_ + page_size_ - size;
    if (size != 0) {
      std::memcpy(start, items.data(), size);
    }
    return reinterpret_cast<const T *>(start);
  }

  // Copies text and its terminating 0 byte so that the 0 byte is the last readable one.
  const char *place_string(std::string_view text) {
    if (text.size() + 1 > page_size_) {
      throw std::length_error("guarded_memory: more than one page");
    }
    char *start = reinterpret_cast<char *>(base_ + page_size_ - text.size() - 1);
    std::memcpy(start, text.data(), text.size());
    start[text.size()] = 0;
    return start;
  }

 private:
  size_t page_size_ = 0;
  unsigned char *base_ = nullptr;
};
