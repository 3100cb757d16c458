// boot_main from entry to the jump or the halt, on the host: the link-time addresses are
// absolute symbols set at link time and the RAM around them is mapped at those very
// addresses. The console and the hardware layer are fakes; the halt and the jump end a run.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../../boot/boot.h"
#include "fake_board.h"
#include "fake_cache.h"
#include "sdk_encoder.h"

namespace {

// Set by the test's link (tests/decoder/CMakeLists.txt).
constexpr uint32_t STREAM_ADDRESS = TEST_STREAM_START;
// The loader sees this whole span as its payload, including the padding behind a shorter stream.
constexpr uint32_t STREAM_LENGTH = TEST_IMAGE_END - TEST_STREAM_START;
constexpr uint32_t STACK_TOP_ADDRESS = TEST_STACK_TOP;
constexpr uint32_t RAM_END_ADDRESS = TEST_RAM_END;  // where an lc + lp = 11 workspace ends
constexpr uint32_t RAM_START = 0x80000000;
// Covers 0x80000000 up to 0x83000000, so that the kernel region, the stream and the workspace
// above the stack lie in one mapping.
constexpr uint32_t RAM_SIZE = 0x03000000;
constexpr uint8_t KERNEL_REGION_FILL = 0xA5;
constexpr uint8_t STREAM_PADDING = 0xEE;
constexpr uint8_t ABOVE_STACK_FILL = 0x5A;

const std::string BANNER =
    "\n\nBrevane kernel loader for AR7XXX/AR9XXX\n"
    "Unpacks the LZMA-compressed kernel and starts it\n";
const std::string HALTED = "\nSystem halted!\n";

// Widening through uintptr_t keeps the address unsigned, so 0x80000000 stays below 4 GiB on a
// 64-bit host.
uint8_t *at(uint32_t address) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address)); }

bool map_board_ram() {
  // The static result makes the mapping happen once per process; a second attempt would find the
  // range taken and fail.
  static const bool mapped = [] {
    void *ram = mmap(at(RAM_START), RAM_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint and may map
    // elsewhere, so success alone is not enough.
    return ram == at(RAM_START);
  }();
  return mapped;
}

// The 13-byte header: properties, a dictionary size, the 64-bit decoded size.
std::vector<uint8_t> header_of(uint8_t properties, uint32_t size_low, uint32_t size_high) {
  // The properties byte is lc + 9 * lp + 45 * pb, so 0x5D, or 93, means lc 3, lp 0, pb 2. The next
  // four bytes are the dictionary size in little-endian order, 0x00800000 or 8 MiB.
  std::vector<uint8_t> header = {properties, 0x00, 0x00, 0x80, 0x00};
  // The low half goes first, each half from its lowest byte: a size of 6000, 0x1770, is written as
  // 70 17 and six zero bytes.
  for (const uint32_t half : {size_low, size_high})
    for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<uint8_t>(half >> shift));
  return header;
}

// How a run ended: jump is set only by the fake jump and halted only by the fake halt. Both stay
// unset if boot_main simply returns.
struct boot_run {
  std::optional<test::jumped> jump;
  bool halted = false;
  std::string console;
};

// Each run goes through the same steps: SetUp fills the RAM and clears the globals, place_stream
// writes the payload, boot runs the loader and the expect helpers inspect what it left. Tests that
// boot several times call SetUp again, because the loader's globals and the fakes' records outlast
// a run.
class BootFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!map_board_ram()) GTEST_SKIP() << "cannot map RAM at 0x80000000 on this host";
    // Known fill bytes let the tests tell later which parts of the RAM the loader wrote.
    std::memset(at(LOAD_ADDRESS), KERNEL_REGION_FILL, KERNEL_SIZE_MAX);
    std::memset(at(STACK_TOP_ADDRESS), ABOVE_STACK_FILL, RAM_START + RAM_SIZE - STACK_TOP_ADDRESS);
    // startup clears the BSS before boot_main.
    payload_remaining = 0;
    payload_cursor = nullptr;
    decoder_state = {};
    kernel_size = 0;
    kernel_load_address = 0;
    test::console_text().clear();
    test::cache_calls().clear();
  }

  // Lays out the stream; what follows it up to IMAGE_END is never read.
  static void place_stream(const std::vector<uint8_t> &header, const std::vector<uint8_t> &coded) {
    // A stream that is too long would be copied past IMAGE_END into other memory of the loader.
    ASSERT_LE(header.size() + coded.size(), STREAM_LENGTH);
    uint8_t *stream = at(STREAM_ADDRESS);
    // Also wipes the rest of a longer stream from an earlier run.
    std::memset(stream, STREAM_PADDING, STREAM_LENGTH);
    std::copy(header.begin(), header.end(), stream);
    std::copy(coded.begin(), coded.end(), stream + header.size());
  }

  static boot_run boot(uint32_t a0 = 0x80000001, uint32_t a1 = 0xDEADBEEF, uint32_t a2 = 0,
                       uint32_t a3 = 0xFFFFFFFF) {
    boot_run run;
    try {
      boot_main(a0, a1, a2, a3);
    } catch (const test::jumped &jump) {
      run.jump = jump;
    } catch (const test::halted &) {
      run.halted = true;
    }
    run.console = test::console_text();
    return run;
  }

  // Only the 1 + 4 + 8 header bytes are taken through these globals. This holds after a successful
  // decode too, so the decoder does not advance them.
  static void expect_header_consumed() {
    EXPECT_EQ(payload_cursor, at(STREAM_ADDRESS) + 13);
    EXPECT_EQ(payload_remaining, STREAM_LENGTH - 13);
  }

  static bool kernel_region_untouched() {
    const uint8_t *region = at(LOAD_ADDRESS);
    return std::all_of(region, region + KERNEL_SIZE_MAX,
                       [](uint8_t byte) { return byte == KERNEL_REGION_FILL; });
  }

  // Whether [from, to) still holds what SetUp put above the stack.
  static bool untouched_above_stack(uint32_t from, uint32_t to) {
    return std::all_of(at(from), at(to), [](uint8_t byte) { return byte == ABOVE_STACK_FILL; });
  }

  // Checks the number of cache calls, two per line, and the first and last of them. With 32-byte
  // lines a size of 6000 ends in the line at 0x80061760, which makes 188 lines and 376 calls.
  static void expect_kernel_lines(uint32_t size) {
    const auto &calls = test::cache_calls();
    // Uses the last byte of the kernel, not the one after it, so a size that is an exact multiple
    // of the line size adds no extra line.
    const uint32_t last = (LOAD_ADDRESS + size - 1) & ~(CACHE_LINE_SIZE - 1);
    const size_t lines = (last - LOAD_ADDRESS) / CACHE_LINE_SIZE + 1;
    ASSERT_EQ(calls.size(), 2 * lines);
    EXPECT_EQ(calls.front(), (test::cache_call{test::cache_op::writeback_invalidate_d, LOAD_ADDRESS}));
    EXPECT_EQ(calls.back(), (test::cache_call{test::cache_op::invalidate_i, last}));
  }
};

TEST_F(BootFlow, GoodBootUnpacksAndJumpsWithTheArgumentsUntouched) {
  const auto kernel = test::kernel_like_data(100000, 21);
  test::encoder_settings settings;  // the reference properties: lc 1, lp 2, pb 2
  settings.lc = 1;
  settings.lp = 2;
  settings.pb = 2;
  // 0x6D is 109 = 1 + 2 * 9 + 2 * 45. The header is built separately from the coded data, so it
  // has to agree with the encoder settings by hand.
  place_stream(header_of(0x6D, static_cast<uint32_t>(kernel.size()), 0),
               test::sdk_encode(kernel, settings));

  const boot_run run = boot(0x80000001, 0xDEADBEEF, 0, 0xFFFFFFFF);
  ASSERT_TRUE(run.jump) << run.console;
  EXPECT_EQ(run.console, BANNER + "Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
  EXPECT_EQ(run.jump->a0, 0x80000001u);
  EXPECT_EQ(run.jump->a1, 0xDEADBEEFu);
  EXPECT_EQ(run.jump->a2, 0u);
  EXPECT_EQ(run.jump->a3, 0xFFFFFFFFu);
  EXPECT_EQ(run.jump->entry, LOAD_ADDRESS);
  EXPECT_EQ(run.jump->stack_pointer, STACK_TOP_ADDRESS - 16);

  EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), at(LOAD_ADDRESS)));
  // The byte right behind the kernel still holds the fill, so decoding stopped at the stated size.
  EXPECT_EQ(*at(LOAD_ADDRESS + static_cast<uint32_t>(kernel.size())), KERNEL_REGION_FILL);
  EXPECT_EQ(decoder_state.lc, 1u);
  EXPECT_EQ(decoder_state.lp, 2u);
  EXPECT_EQ(decoder_state.pb, 2u);
  // The counters start at the stack top and extend upwards, while the stack grows down from there.
  EXPECT_EQ(decoder_state.probabilities, reinterpret_cast<uint32_t *>(at(STACK_TOP_ADDRESS)));
  EXPECT_EQ(kernel_load_address, LOAD_ADDRESS);
  expect_header_consumed();
  expect_kernel_lines(static_cast<uint32_t>(kernel.size()));
}

// The header promises 6000 bytes but the marker ends the data after 5000. The boot still succeeds,
// the last 1000 bytes keep their fill, and the cache calls follow the header's size.
TEST_F(BootFlow, EndMarkerBeforeTheSizeStillSyncsTheWholeSize) {
  const auto kernel = test::kernel_like_data(5000, 22);
  test::encoder_settings settings;
  settings.end_marker = true;
  place_stream(header_of(0x5D, 5000 + 1000, 0), test::sdk_encode(kernel, settings));

  const boot_run run = boot();
  ASSERT_TRUE(run.jump) << run.console;
  EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), at(LOAD_ADDRESS)));
  EXPECT_TRUE(std::all_of(at(LOAD_ADDRESS + 5000), at(LOAD_ADDRESS + 6000),
                          [](uint8_t byte) { return byte == KERNEL_REGION_FILL; }));
  expect_kernel_lines(6000);
}

TEST_F(BootFlow, LargestKernelFillsTheRoomAndLeavesTheLoader) {
  std::vector<uint8_t> kernel(KERNEL_SIZE_MAX, 0);
  // One changing byte every 4096 keeps the data compressible enough for the stream's room, yet
  // makes misplaced output visible.
  for (size_t i = 0; i < kernel.size(); i += 4096) kernel[i] = static_cast<uint8_t>(i >> 12);
  test::encoder_settings settings;
  settings.level = 1;
  // Only the encoder gets 16 MiB; header_of still writes 8 MiB.
  settings.dictionary_size = 1u << 24;
  place_stream(header_of(0x5D, KERNEL_SIZE_MAX, 0), test::sdk_encode(kernel, settings));
  const std::vector<uint8_t> stream_before(at(STREAM_ADDRESS), at(STREAM_ADDRESS) + STREAM_LENGTH);

  const boot_run run = boot();
  ASSERT_TRUE(run.jump) << run.console;
  EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), at(LOAD_ADDRESS)));
  // The output ends where the loader begins, so an unchanged stream shows that nothing ran over.
  EXPECT_TRUE(std::equal(stream_before.begin(), stream_before.end(), at(STREAM_ADDRESS)));
  expect_kernel_lines(KERNEL_SIZE_MAX);
  // The kernel ends at 0x81800000, and this is the last 32-byte line below it.
  EXPECT_EQ(test::cache_calls().back().address, 0x817FFFE0u);
}

TEST_F(BootFlow, BadPropertiesHaltBeforeAnythingIsDecoded) {
  // The largest valid byte is 8 + 4 * 9 + 4 * 45 = 224, so 225 is the first invalid one and 255
  // the last.
  for (const uint8_t properties : {225, 255}) {
    SetUp();
    place_stream(header_of(properties, 1000, 0), std::vector<uint8_t>(64, 0));
    const boot_run run = boot();
    EXPECT_TRUE(run.halted);
    EXPECT_EQ(run.console, BANNER + "Incorrect LZMA stream properties!\n" + HALTED);
    expect_header_consumed();
    EXPECT_TRUE(test::cache_calls().empty());
    EXPECT_TRUE(kernel_region_untouched());
  }
}

// RAM_END lies exactly where lc + lp = 11 ends its workspace: that boots, filling the
// workspace up to its last byte; lc + lp = 12 is refused with nothing decoded, the workspace
// above RAM_END included.
TEST_F(BootFlow, WorkspaceMustEndAtOrBelowRamEnd) {
  const auto kernel = test::kernel_like_data(3000, 25);
  test::encoder_settings fits;
  fits.lc = 8;
  fits.lp = 3;
  fits.pb = 0;
  place_stream(header_of(8 + 3 * 9, static_cast<uint32_t>(kernel.size()), 0),
               test::sdk_encode(kernel, fits));
  boot_run run = boot();
  ASSERT_TRUE(run.jump) << run.console;
  EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), at(LOAD_ADDRESS)));
  // The last 4 bytes below RAM_END must have changed, which proves that the workspace reaches
  // exactly that far and that the limit is not tested with room to spare.
  EXPECT_FALSE(untouched_above_stack(RAM_END_ADDRESS - 4, RAM_END_ADDRESS)) << "last counter unused";
  EXPECT_TRUE(untouched_above_stack(RAM_END_ADDRESS, RAM_START + RAM_SIZE));

  // lc 8 lp 4 at each pb: a valid stream behind the header, only its workspace too large.
  test::encoder_settings too_large;
  too_large.lc = 8;
  too_large.lp = 4;
  for (uint32_t pb = 0; pb < 5; pb++) {
    SCOPED_TRACE(pb);
    SetUp();
    too_large.pb = pb;
    // The bytes are 44, 89, 134, 179 and 224. All are valid properties, so the refusal can only
    // come from the workspace size.
    place_stream(header_of(static_cast<uint8_t>(8 + 4 * 9 + pb * 45), static_cast<uint32_t>(kernel.size()), 0),
                 test::sdk_encode(kernel, too_large));
    run = boot();
    EXPECT_TRUE(run.halted);
    EXPECT_EQ(run.console, BANNER + "Incorrect LZMA stream properties!\n" + HALTED);
    expect_header_consumed();
    EXPECT_TRUE(test::cache_calls().empty());
    EXPECT_TRUE(kernel_region_untouched());
    EXPECT_TRUE(untouched_above_stack(STACK_TOP_ADDRESS, RAM_START + RAM_SIZE));
  }
}

TEST_F(BootFlow, SizeOutsideTheRoomBelowTheLoaderHaltsBeforeDecoding) {
  // A valid stream behind each header: only the size is wrong.
  const auto kernel = test::kernel_like_data(1000, 23);
  const auto coded = test::sdk_encode(kernel, {});
  struct size_field {
    uint32_t low, high;
  };
  // The sizes are zero, one byte above the maximum, a low half that matches the kernel under a
  // nonzero high half, and the all-ones value that LZMA uses for an unknown size. The third would
  // pass if only the low 32 bits were checked.
  for (const size_field size : {size_field{0, 0}, size_field{0x017A0001, 0}, size_field{1000, 1},
                                size_field{0xFFFFFFFF, 0xFFFFFFFF}}) {
    SetUp();
    place_stream(header_of(0x5D, size.low, size.high), coded);
    const boot_run run = boot();
    EXPECT_TRUE(run.halted) << std::hex << size.high << ':' << size.low;
    EXPECT_EQ(run.console, BANNER + "Incorrect kernel size!\n" + HALTED);
    expect_header_consumed();
    EXPECT_TRUE(test::cache_calls().empty());
    EXPECT_TRUE(kernel_region_untouched());
  }
}

TEST_F(BootFlow, DataErrorReportsOnTheDecompressionLineAndHalts) {
  const auto kernel = test::kernel_like_data(20000, 24);
  auto coded = test::sdk_encode(kernel, {});
  coded[0] = 1;  // the range coder's first byte is always 0
  place_stream(header_of(0x5D, static_cast<uint32_t>(kernel.size()), 0), coded);
  const boot_run run = boot();
  EXPECT_TRUE(run.halted);
  // The failure text continues the line begun before decoding, so there is no line feed between
  // them.
  EXPECT_EQ(run.console, BANNER + "Decompressing kernel... failed, data error!\n" + HALTED);
  EXPECT_TRUE(test::cache_calls().empty());
}

}  // namespace
