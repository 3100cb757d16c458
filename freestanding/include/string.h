#pragma once
// The two memory routines that the target needs: the LZMA decoder calls them and GCC may
// emit calls to them for block copies and clears. No C library stands behind this header.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *destination, const void *source, size_t count);
void *memset(void *destination, int value, size_t count);

#ifdef __cplusplus
}
#endif
