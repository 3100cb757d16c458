#pragma once
// Host stand-in for the hardware layer's cache line operations: records every call.

#include <cstdint>
#include <vector>

namespace test {

enum class cache_op { writeback_invalidate_d, invalidate_i };

struct cache_call {
  cache_op op;
  uint32_t address;
  bool operator==(const cache_call &) const = default;
};

std::vector<cache_call> &cache_calls();

}  // namespace test
