// The link layout for ready-made streams: one whose image ends on a 32-byte boundary and
// one whose does not, checked in the map, the raw image and the container.
#include <elf.h>
#include <gtest/gtest.h>

#include "boot/image_layout.h"
#include "test_support.h"

namespace image_test {
namespace {

constexpr uint8_t REFERENCE_PROPERTIES = 0x6D;  // lc 1, lp 2, pb 2

struct built_image {
  std::map<std::string, uint64_t> map;
  std::vector<uint8_t> bin, elf;
};

built_image build_from_stream(const scratch_directory &scratch, const std::string &name,
                              const std::vector<uint8_t> &stream) {
  const fs::path stream_file = scratch / (name + ".lzma");
  const fs::path out = scratch / name;
  write_bytes(stream_file, stream);
  const run_result result = run_tool({"--stream", stream_file.string(), "--out", out.string()});
  EXPECT_EQ(result.status, 0) << result.output;
  return {read_map(out / "loader.map"), read_bytes(out / "loader.bin"),
          read_bytes(out / "loader.elf")};
}

// Where the stream starts does not depend on its length: learn it from a small one.
uint64_t stream_start(const scratch_directory &scratch) {
  return build_from_stream(scratch, "probe", make_stream(REFERENCE_PROPERTIES, 1000, 100))
      .map.at("STREAM_START");
}

void expect_layout(const built_image &image, const std::vector<uint8_t> &stream,
                   uint64_t expected_stream_start, uint64_t expected_bss_start) {
  const auto &map = image.map;
  EXPECT_EQ(map.at("LINK_BASE"), LINK_BASE);
  EXPECT_EQ(map.at("LOAD_ADDRESS"), LOAD_ADDRESS);
  EXPECT_EQ(map.at("STREAM_START"), expected_stream_start);
  EXPECT_EQ(map.at("IMAGE_END"), expected_stream_start + stream.size());
  EXPECT_EQ(map.at("BSS_START"), expected_bss_start);
  EXPECT_EQ(map.at("BSS_END"), expected_bss_start + 32);
  EXPECT_EQ(map.at("STACK_TOP"), expected_bss_start + 32 + BOOT_STACK_SIZE);
  EXPECT_EQ(map.at("RELOCATION_SPAN"), expected_bss_start - LINK_BASE);
  EXPECT_EQ(map.at("WORKSPACE_END"), map.at("STACK_TOP") + 4 * (1846 + 768 * 8));
  EXPECT_GT(map.at("boot_main"), LINK_BASE);
  EXPECT_LT(map.at("boot_main"), expected_stream_start);

  // The raw image runs from LINK_BASE to IMAGE_END and ends in the stream, byte for byte.
  const uint64_t length = map.at("IMAGE_END") - LINK_BASE;
  ASSERT_EQ(image.bin.size(), length);
  EXPECT_EQ(map.at("IMAGE_LENGTH"), length);
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(),
                         image.bin.begin() + (expected_stream_start - LINK_BASE)));

  // The container: its segment and its end marker agree with the map.
  const std::size_t segment = be32(image.elf, offsetof(Elf32_Ehdr, e_phoff));
  EXPECT_EQ(be32(image.elf, segment + offsetof(Elf32_Phdr, p_filesz)), length);
  EXPECT_EQ(be32(image.elf, segment + offsetof(Elf32_Phdr, p_memsz)), length);
  EXPECT_TRUE(std::equal(image.bin.begin(), image.bin.end(), image.elf.begin() + 0x1000));
}

TEST(layout, image_end_on_a_line_boundary_leaves_no_alignment_gap) {
  const scratch_directory scratch;
  const uint64_t start = stream_start(scratch);
  // A stream length that puts IMAGE_END on a 32-byte boundary, well past the header.
  const std::size_t length = 64 + (32 - (start + 64) % 32) % 32 + 4096;
  const auto stream = make_stream(REFERENCE_PROPERTIES, 15926561, length - 13);
  ASSERT_EQ((start + stream.size()) % 32, 0u);
  const built_image image = build_from_stream(scratch, "aligned", stream);
  expect_layout(image, stream, start, start + stream.size());
}

TEST(layout, unaligned_image_end_rounds_bss_start_up_to_the_next_line) {
  const scratch_directory scratch;
  const uint64_t start = stream_start(scratch);
  for (const uint64_t remainder : {1u, 4u, 31u}) {
    SCOPED_TRACE(remainder);
    const std::size_t length = 4096 + (32 + remainder - (start + 4096) % 32) % 32;
    const auto stream = make_stream(REFERENCE_PROPERTIES, 15926561, length - 13);
    const uint64_t end = start + stream.size();
    ASSERT_EQ(end % 32, remainder);
    const built_image image =
        build_from_stream(scratch, "unaligned " + std::to_string(remainder), stream);
    expect_layout(image, stream, start, end - remainder + 32);
  }
}

// Links the loader with a small stream as the tool does, with `options` before the layout;
// the result is scratch/linked.elf.
run_result link_loader(const scratch_directory &scratch, const std::vector<std::string> &options) {
  write_bytes(scratch / "stream.lzma", make_stream(REFERENCE_PROPERTIES, 1000, 100));
  const run_result convert = run({"/bin/sh", "-c",
                                  "cd \"$1\" && exec \"$2\" -I binary -O elf32-tradbigmips -B mips "
                                  "--rename-section .data=.stream,alloc,load,readonly,data,contents "
                                  "--set-section-alignment .stream=1 stream.lzma stream.o",
                                  "sh", scratch.path().string(), TARGET_OBJCOPY});
  if (convert.status != 0) return convert;
  std::vector<std::string> argv{TARGET_LD, "-EB", "-G0", "--gc-sections"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-T", LOADER_LINKER_SCRIPT, "-o", (scratch / "linked.elf").string(),
                           LOADER_OBJECT, (scratch / "stream.o").string()});
  return run(argv);
}

// The loader compares its workspace with RAM_END, so the layout will not link without it,
// nor with a RAM that ends at or below the stack's top.
TEST(layout, needs_a_ram_end_above_the_stack) {
  struct Case {
    std::vector<std::string> options;
    const char *message;
  };
  const Case cases[] = {
      {{}, "RAM_END, the end of the board's RAM, must be given to the link"},
      {{"--defsym=RAM_END=0x81800000"}, "the boot stack must lie below RAM_END"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    const scratch_directory scratch;
    const run_result link = link_loader(scratch, c.options);
    EXPECT_NE(link.status, 0);
    EXPECT_NE(link.output.find(c.message), std::string::npos) << link.output;
  }
}

// Link the loader with the stream as the tool does, and check in the linked file itself
// that the stream follows the last string with no gap and that nothing writable is there.
TEST(layout, stream_starts_right_after_the_read_only_strings) {
  const scratch_directory scratch;
  const fs::path linked = scratch / "linked.elf";
  const run_result link = link_loader(scratch, {"--defsym=RAM_END=0x82000000"});
  ASSERT_EQ(link.status, 0) << link.output;

  uint64_t end_of_code_and_strings = LINK_BASE;
  uint64_t stream_address = 0;
  for (const auto &section : read_sections(read_bytes(linked))) {
    if (!(section.flags & SHF_ALLOC) || section.size == 0 || section.type == SHT_NOBITS) continue;
    EXPECT_FALSE(section.flags & SHF_WRITE) << section.name;
    if (section.name == ".stream") {
      stream_address = section.address;
    } else if (section.type == SHT_PROGBITS) {
      EXPECT_TRUE(section.name == ".text" || section.name == ".rodata") << section.name;
      end_of_code_and_strings = std::max<uint64_t>(end_of_code_and_strings,
                                                   uint64_t{section.address} + section.size);
    }
  }
  EXPECT_EQ(stream_address, end_of_code_and_strings);

  const scratch_directory other;
  const auto map = build_from_stream(other, "same", make_stream(REFERENCE_PROPERTIES, 1000, 100)).map;
  EXPECT_EQ(map.at("STREAM_START"), stream_address);
}

}  // namespace
}  // namespace image_test
