#pragma once
// An array of exactly the asked-for size followed by a few canary elements. The canary is
// poisoned for AddressSanitizer, so any access to it is reported at once; its value is
// checked afterwards as well, which still catches a stray write in a build without ASan.

#include <stddef.h>

#include <cstring>
#include <memory>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

template <typename T>
class canaried_array {
 public:
  static constexpr size_t CANARY_COUNT = 8;
  static constexpr unsigned char CANARY_BYTE = 0xA5;

  explicit canaried_array(size_t count)
      : count_(count), storage_(new T[count + CANARY_COUNT]) {
    std::memset(canary(), CANARY_BYTE, CANARY_SIZE);
    ASAN_POISON_MEMORY_REGION(canary(), CANARY_SIZE);
  }
  canaried_array(const canaried_array &) = delete;
  canaried_array &operator=(const canaried_array &) = delete;
  ~canaried_array() { ASAN_UNPOISON_MEMORY_REGION(canary(), CANARY_SIZE); }

  T *data() { return storage_.get(); }
  size_t size() const { return count_; }

  bool canary_intact() {
    ASAN_UNPOISON_MEMORY_REGION(canary(), CANARY_SIZE);
    bool intact = true;
    for (size_t index = 0; index < CANARY_SIZE; ++index) {
      intact = intact && canary()[index] == CANARY_BYTE;
    }
    ASAN_POISON_MEMORY_REGION(canary(), CANARY_SIZE);
    return intact;
  }

 private:
  static constexpr size_t CANARY_SIZE = CANARY_COUNT * sizeof(T);
  unsigned char *canary() { return reinterpret_cast<unsigned char *>(storage_.get() + count_); }

  size_t count_;
  std::unique_ptr<T[]> storage_;
};
