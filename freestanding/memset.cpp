// Byte-wise fill. Built with -fno-tree-loop-distribute-patterns so that GCC cannot turn
// the loop back into a call to memset itself.
#include <string.h>

extern "C" void *memset(void *destination, int value, size_t count) {
  auto *to = static_cast<unsigned char *>(destination);
  while (count--) *to++ = static_cast<unsigned char>(value);
  return destination;
}
