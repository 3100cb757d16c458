// Byte-wise copy. Built with -fno-tree-loop-distribute-patterns so that GCC cannot turn
// the loop back into a call to memcpy itself.
#include <string.h>

extern "C" void *memcpy(void *destination, const void *source, size_t count) {
  auto *to = static_cast<unsigned char *>(destination);
  const auto *from = static_cast<const unsigned char *>(source);
  while (count--) *to++ = *from++;
  return destination;
}
