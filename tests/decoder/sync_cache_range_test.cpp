// The cache loop over the kernel: every line that holds a kernel byte, D before I, in
// ascending order, the last line included, and an end at the top of the address space.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../../boot/boot.h"
#include "fake_cache.h"

namespace {

using test::cache_call;
using test::cache_calls;
using test::cache_op;

struct line_case {
  uint32_t start;
  uint32_t size;
  uint32_t first_line;
  uint32_t line_count;
};

class SyncCacheRange : public ::testing::TestWithParam<line_case> {};

TEST_P(SyncCacheRange, CoversEveryLineOfTheRangeDataCacheFirst) {
  const line_case c = GetParam();
  cache_calls().clear();
  sync_cache_range(c.start, c.size);

  const auto &calls = cache_calls();
  ASSERT_EQ(calls.size(), 2u * c.line_count);
  for (uint32_t i = 0; i < c.line_count; i++) {
    const uint32_t line = c.first_line + i * CACHE_LINE_SIZE;
    ASSERT_EQ(calls[2 * i], (cache_call{cache_op::writeback_invalidate_d, line})) << "line " << i;
    ASSERT_EQ(calls[2 * i + 1], (cache_call{cache_op::invalidate_i, line})) << "line " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SyncCacheRange,
    ::testing::Values(line_case{LOAD_ADDRESS, 1, LOAD_ADDRESS, 1},
                      line_case{LOAD_ADDRESS, 32, LOAD_ADDRESS, 1},
                      line_case{LOAD_ADDRESS, 33, LOAD_ADDRESS, 2},
                      line_case{LOAD_ADDRESS, 64, LOAD_ADDRESS, 2},
                      // An entry inside a line takes that line; the end rounds the same way.
                      line_case{LOAD_ADDRESS + 4, 60, LOAD_ADDRESS, 2},
                      line_case{LOAD_ADDRESS + 31, 2, LOAD_ADDRESS, 2},
                      // The reference kernel.
                      line_case{LOAD_ADDRESS, 15926561, LOAD_ADDRESS, 497706},
                      // The largest kernel: last line 0x817FFFE0, nothing of the loader.
                      line_case{LOAD_ADDRESS, KERNEL_SIZE_MAX, LOAD_ADDRESS, 774144},
                      // The top of the address space: the loop must still end.
                      line_case{0xFFFFFFE0, 32, 0xFFFFFFE0, 1},
                      line_case{0xFFFFFFC0, 64, 0xFFFFFFC0, 2},
                      line_case{0xFFFFFFC1, 63, 0xFFFFFFC0, 2}),
    [](const auto &info) {
      char name[32];
      std::snprintf(name, sizeof name, "at_%08x_size_%x", info.param.start, info.param.size);
      return std::string(name);
    });

TEST(SyncCacheRangeLimits, LargestKernelStopsBelowTheLoader) {
  cache_calls().clear();
  sync_cache_range(LOAD_ADDRESS, KERNEL_SIZE_MAX);
  EXPECT_EQ(cache_calls().back().address, 0x817FFFE0u);
  for (const cache_call &call : cache_calls()) ASSERT_LT(call.address, LINK_BASE);
}

TEST(SyncCacheRangeLimits, EmptyRangeTouchesNoLine) {
  cache_calls().clear();
  sync_cache_range(LOAD_ADDRESS, 0);
  EXPECT_TRUE(cache_calls().empty());
}

}  // namespace
