/*
 * Both operations append to one shared list, which keeps their relative order and grows until a
 * caller clears it.
 */
#include "fake_cache.h"

#include "../../hardware/hardware.h"

namespace test {

std::vector<cache_call> &cache_calls() {
  static std::vector<cache_call> calls;
  return calls;
}

}  // namespace test

extern "C" void writeback_invalidate_dcache_line(uint32_t address) {
  test::cache_calls().push_back({test::cache_op::writeback_invalidate_d, address});
}

extern "C" void invalidate_icache_line(uint32_t address) {
  test::cache_calls().push_back({test::cache_op::invalidate_i, address});
}
