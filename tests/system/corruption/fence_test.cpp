// The write fence on real loader images: a stray store planted in startup, regions drawn
// one byte or one counter short of what the loader writes, and the fence the boot helpers
// put up on their own.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/system/boot_support.h"

namespace system_test {
namespace {

// Eight zero-padded lower-case digits, the form fault messages use, as in 0x8005fffc; the text and
// its terminator take 11 of the 16 bytes.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

class RealImageFence : public ::testing::Test {
 protected:
  // Builds one image for the whole suite. The kernel file has to be on disk before
  // build_from_kernel reads it. Tests share the result, so one that patches the raw bytes works on
  // its own copy.
  static void SetUpTestSuite() {
    scratch = new scratch_directory;
    kernel = new std::vector<uint8_t>(kernel_like_bytes(20'000, 3));
    image_test::write_bytes(*scratch / "kernel", *kernel);
    image = new built_image(build_from_kernel(*scratch / "image", *scratch / "kernel"));
  }
  static void TearDownTestSuite() {
    delete image;
    delete kernel;
    delete scratch;
  }
  // Boots under the fence the test chose; a plain boot_raw(raw) sets none in its config and gets
  // the helpers' own.
  static boot_result boot_with(const boardsim::Fence &fence, const std::vector<uint8_t> &raw) {
    boardsim::Config config;
    config.fence = fence;
    return boot_raw(raw, config);
  }
  static inline scratch_directory *scratch = nullptr;
  static inline std::vector<uint8_t> *kernel = nullptr;
  static inline built_image *image = nullptr;
};

TEST_F(RealImageFence, GoodBootIsQuietUnderTheFenceTheHelpersPutUp) {
  const auto fence = known_fence(image->raw);
  ASSERT_TRUE(fence.has_value());
  EXPECT_EQ(fence->kernel_size, kernel->size());
  EXPECT_EQ(fence->boot_main, (*image)["boot_main"]);
  EXPECT_EQ(fence->workspace_end, (*image)["WORKSPACE_END"]) << "the map's own account of the workspace";
  // A damaged stream keeps its layout; damaged code is no image the helpers know.
  EXPECT_TRUE(known_fence(patch_stream(*image, 40, {0x00, 0x11})).has_value());
  std::vector<uint8_t> other_code = image->raw;
  // Flipping one bit of startup's first instruction is enough for the lookup to find no fence.
  other_code[0] ^= 1;
  EXPECT_FALSE(known_fence(other_code).has_value());

  // The ELF route has to arrive at the same layout as the raw image's fence.
  const auto from_elf = elf_fence(image->elf);
  ASSERT_TRUE(from_elf.has_value());
  EXPECT_EQ(from_elf->kernel_size, fence->kernel_size);
  EXPECT_EQ(from_elf->workspace_end, fence->workspace_end);
  EXPECT_EQ(from_elf->bss_start, fence->bss_start);

  // No fence is passed here, so reaching the hand-off shows that the helpers' own one let every
  // store of a good boot through.
  const auto boot = boot_raw(image->raw);
  ASSERT_EQ(boot.end.kind, boardsim::EndKind::hand_off) << boot.end.message;
  EXPECT_EQ(boot_elf(image->elf).end.kind, boardsim::EndKind::hand_off);
  EXPECT_EQ(boot.board->console(), good_boot_transcript());
  EXPECT_EQ(boot.board->read_memory(LOAD_ADDRESS, kernel->size()), *kernel);
}

TEST_F(RealImageFence, CatchesTheLoaderWritingPastARegionDrawnShort) {
  const boardsim::Fence exact = fence_for(*image, image->raw);
  struct Case {
    const char *what;
    boardsim::Fence fence;
    uint32_t address;
    const char *phase;
    const char *pc;  // where the storing code runs
  };
  boardsim::Fence kernel_short = exact, workspace_short = exact, no_bss = exact;
  // With 20,000 bytes the fence now allows offsets 0 to 19,998, so the store at 19,999, address
  // 0x80064e1f, is the first one outside.
  kernel_short.kernel_size -= 1;
  // Counters are 4 bytes wide, so this leaves out exactly the last one.
  workspace_short.workspace_end -= 4;
  // One word of BSS stays writable. The stack top and workspace end move down with it, otherwise
  // those regions would still cover the second word that startup clears.
  no_bss.bss_end = no_bss.stack_top = no_bss.workspace_end = exact.bss_start + 4;
  // The pc texts are prefixes: 0x818 matches code running in the relocated loader, 0x8006 matches
  // startup still running at the load address.
  const Case cases[] = {
      {"the kernel's last byte", kernel_short, LOAD_ADDRESS + exact.kernel_size - 1, "after boot_main was entered",
       "0x818"},
      {"the workspace's last counter", workspace_short, exact.workspace_end - 4, "after boot_main was entered",
       "0x818"},
      {"the BSS's second word", no_bss, exact.bss_start + 4, "while startup runs", "0x8006"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto boot = boot_with(c.fence, image->raw);
    // A failed ASSERT leaves the whole test, so the cases after it are not run.
    ASSERT_EQ(boot.end.kind, boardsim::EndKind::fault) << boot.end.message;
    EXPECT_NE(boot.end.message.find("fenced store of"), std::string::npos) << boot.end.message;
    EXPECT_NE(boot.end.message.find(" at " + hex(c.address) + " "), std::string::npos) << boot.end.message;
    EXPECT_NE(boot.end.message.find(std::string("by the instruction at ") + c.pc), std::string::npos) << boot.end.message;
    EXPECT_NE(boot.end.message.find(c.phase), std::string::npos) << boot.end.message;
  }
}

// startup's first two instructions replaced by a store just below LOAD_ADDRESS.
TEST_F(RealImageFence, CatchesAStrayStoreBelowTheLoadAddressInStartup) {
  std::vector<uint8_t> raw = image->raw;
  // Big-endian instruction words. The first sets t0 to 0x80060000, and the offset of -4 makes the
  // store hit 0x8005fffc, the last word below the load address.
  const uint8_t planted[] = {0x3C, 0x08, 0x80, 0x06,   // lui t0, 0x8006
                             0xAD, 0x00, 0xFF, 0xFC};  // sw zero, -4(t0)
  std::copy(std::begin(planted), std::end(planted), raw.begin());
  // The fence is drawn for the patched bytes, since known_fence does not recognise changed code.
  const auto boot = boot_with(fence_for(*image, raw), raw);
  ASSERT_EQ(boot.end.kind, boardsim::EndKind::fault) << boot.end.message;
  EXPECT_NE(boot.end.message.find("fenced store of 4 bytes at 0x8005fffc (value 0x00000000) by the instruction at "
                                  "0x80060004 while startup runs"),
            std::string::npos)
      << boot.end.message;
  // The fault stops at the store itself, the second instruction, not at the one after it.
  EXPECT_EQ(boot.end.registers.pc, LOAD_ADDRESS + 4);
}

}  // namespace
}  // namespace system_test
