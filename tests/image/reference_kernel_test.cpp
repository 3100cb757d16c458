// The reference-size test kernel: exact size, the same bytes every time, and compressible
// about as a real kernel is.
#include <gtest/gtest.h>

#include "test_support.h"

namespace image_test {
namespace {

constexpr uint64_t REFERENCE_KERNEL_SIZE = 15'926'561;

TEST(reference_kernel, has_the_reference_size_and_is_deterministic) {
  const scratch_directory scratch;
  // Both runs must succeed before the comparisons below, because file_size and read_bytes throw
  // when a file is missing.
  ASSERT_EQ(run({REFERENCE_KERNEL_TOOL, (scratch / "one").string()}).status, 0);
  ASSERT_EQ(run({REFERENCE_KERNEL_TOOL, (scratch / "two").string()}).status, 0);
  EXPECT_EQ(fs::file_size(scratch / "one"), REFERENCE_KERNEL_SIZE);
  EXPECT_EQ(read_bytes(scratch / "one"), read_bytes(scratch / "two"));
  // Called without an output path, the generator must report failure.
  EXPECT_NE(run({REFERENCE_KERNEL_TOOL}).status, 0);
}

TEST(reference_kernel, compresses_about_three_to_one_with_the_default_properties) {
  const scratch_directory scratch;
  ASSERT_EQ(run({REFERENCE_KERNEL_TOOL, (scratch / "kernel").string()}).status, 0);
  // The same four switches that options_test.cpp expects from the image tool when no option is
  // given.
  ASSERT_EQ(run({LZMA_ALONE, "e", (scratch / "kernel").string(), (scratch / "kernel.lzma").string(),
                 "-lc1", "-lp2", "-pb2", "-d23"})
                .status,
            0);
  // For 15926561 bytes, the bounds below admit a compressed file of roughly 4.19 to 6.37 million
  // bytes.
  const double ratio = static_cast<double>(REFERENCE_KERNEL_SIZE) /
                       static_cast<double>(fs::file_size(scratch / "kernel.lzma"));
  EXPECT_GT(ratio, 2.5);
  EXPECT_LT(ratio, 3.8);
}

}  // namespace
}  // namespace image_test
