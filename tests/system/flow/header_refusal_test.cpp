// Headers the loader refuses before decoding: a properties byte of 225 or more or one whose
// workspace would end past the image's RAM_END, and a size outside 1 to 0x017A0000 or with
// a non-zero high half. Each case patches the header of a good image in place, so the rest
// of the stream is a valid one.
#include <gtest/gtest.h>

#include "flow_support.h"

namespace system_test::flow {
namespace {

const std::string BAD_PROPERTIES = "Incorrect LZMA stream properties!\n\r";
const std::string BAD_SIZE = "Incorrect kernel size!\n\r";

struct refusal_case {
  const char *name;
  uint32_t offset;  // into the stream
  std::vector<uint8_t> bytes;
  const std::string &message;
};

void PrintTo(const refusal_case &c, std::ostream *out) { *out << c.name; }

class HeaderRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(HeaderRefusal, PrintsTheMessageAndHaltsWithNothingDecoded) {
  const refusal_case &c = GetParam();
  scratch_directory scratch;
  const auto kernel = kernel_like_bytes(4096, 7);
  image_test::write_bytes(scratch / "kernel", kernel);
  const built_image image = build_from_kernel(scratch / "image", scratch / "kernel");
  const std::vector<uint8_t> raw = patch_stream(image, c.offset, c.bytes);

  // More RAM on the board than the image was built for, so that a store past RAM_END would
  // land in RAM and show.
  const boardsim::Config config = small_boot();
  const uint32_t board_ram_end = 0x80000000 + config.ram_size;
  ASSERT_GT(board_ram_end, image["RAM_END"]);
  const auto boot = boot_raw(raw, config);
  ASSERT_EQ(boot.end.kind, boardsim::EndKind::halt) << boot.end.message;
  EXPECT_FALSE(boot.end.hand_off.has_value());
  EXPECT_GE(boot.end.registers.pc, LINK_BASE) << "halted outside the relocated loader";
  // Exactly these lines: no "Decompressing kernel... ", nothing after the halt message.
  EXPECT_EQ(boot.board->console(), refusal_transcript(c.message));

  // Nothing decoded: the decoder fills its workspace first and writes the kernel region
  // next, and both are as the previous stage left them, up to the board's last RAM byte.
  EXPECT_TRUE(boot.board->holds_pattern(image["STACK_TOP"], board_ram_end - image["STACK_TOP"]));
  EXPECT_EQ(changed_since_load(*boot.board, raw, 0, KERNEL_SIZE_MAX), "");
  EXPECT_TRUE(kernel_cache_events(*boot.board).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderRefusal,
    ::testing::Values(
        refusal_case{"properties_225", 0, {225}, BAD_PROPERTIES},
        refusal_case{"properties_255", 0, {255}, BAD_PROPERTIES},
        // lc 8 lp 4: 12 MiB of counters from STACK_TOP pass the default 32 MiB of RAM.
        refusal_case{"properties_224_past_ram_end", 0, {224}, BAD_PROPERTIES},
        refusal_case{"properties_44_past_ram_end", 0, {44}, BAD_PROPERTIES},
        // The properties byte is judged first, whatever the size says.
        refusal_case{"properties_255_and_size_0", 0, {255, 0, 0, 0x80, 0, 0, 0, 0, 0},
                     BAD_PROPERTIES},
        refusal_case{"size_0", 5, {0, 0, 0, 0}, BAD_SIZE},
        refusal_case{"size_0x017A0001", 5, {0x01, 0x00, 0x7A, 0x01}, BAD_SIZE},
        refusal_case{"high_half_1", 9, {1, 0, 0, 0}, BAD_SIZE},
        refusal_case{"all_ones", 5, std::vector<uint8_t>(8, 0xFF), BAD_SIZE}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace system_test::flow
