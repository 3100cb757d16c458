// The previous boot stage's loaders: ELF segments at their physical address, raw images at
// a given address, and clear refusals of what cannot be loaded.

#include <gtest/gtest.h>

#include "sim/board.h"
#include "test_programs.h"

namespace boardsim {
namespace {

using test::LOAD;
using test::program;

// Loads small assembled programs into a simulated board and checks both where their bytes land and
// how the run ends. The first two tests take the ELF route and look at memory before run(),
// because execution may change it. The refusal tests start from a working file or image and alter
// the bytes or the address, so that the expected error has one cause. The helpers in
// test_programs.h supply the files and LOAD.
TEST(Loading, ElfSegmentIsPlacedAtItsPhysicalAddressAndEnteredAtItsEntry) {
  Board board;
  board.load_elf_file(test::program_path("hello.elf"));
  EXPECT_EQ(board.read_memory(LOAD, program("hello.bin").size()), program("hello.bin"));
  EXPECT_TRUE(board.holds_pattern(LOAD + program("hello.bin").size(), 4));
  const EndState end = board.run();
  EXPECT_EQ(end.kind, EndKind::halt) << end.message;
  EXPECT_EQ(board.console(), "Hi\n");
}

TEST(Loading, ElfLinkedAtTheLinkAddressRunsThereAndHandsOff) {
  Board board;
  board.load_elf_file(test::program_path("relocate.elf"));
  // The segment goes to its own address, so the first 4 KiB at LOAD must still be untouched here.
  EXPECT_TRUE(board.holds_pattern(LOAD, 0x1000));
  const EndState end = board.run();
  EXPECT_EQ(end.kind, EndKind::hand_off) << end.message;
}

// Stores value high byte first, as the MIPS file holds it: 0x100000 becomes 00 10 00 00. The file
// is not grown, so offset + 3 must lie inside it.
void put32(std::vector<uint8_t> &file, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

TEST(Loading, MalformedElfFilesAreRefusedWithAReason) {
  const std::vector<uint8_t> good = program("hello.elf");
  const uint32_t phoff = test::word_at(good, 28);
  struct Case {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> spoil;
    const char *message;
  };
  // The fixed offsets are those of the ELF32 header; from phoff on they are the program header's
  // type (+0), physical address (+12), file size (+16) and memory size (+20).
  const Case cases[] = {
      {"empty", [](auto &f) { f.clear(); }, "too short"},
      {"truncated header", [](auto &f) { f.resize(40); }, "too short"},
      {"no magic", [](auto &f) { f[1] = 'X'; }, "no ELF magic"},
      {"64-bit", [](auto &f) { f[4] = 2; }, "not a 32-bit"},
      {"little-endian", [](auto &f) { f[5] = 1; }, "not a big-endian"},
      {"relocatable", [](auto &f) { f[17] = 1; }, "not an executable"},
      {"not MIPS", [](auto &f) { f[19] = 3; }, "not a MIPS"},
      {"no program headers", [](auto &f) { f[44] = 0; f[45] = 0; }, "no program headers"},
      {"program headers past the end", [&](auto &f) { put32(f, 28, static_cast<uint32_t>(f.size()) - 8); }, "past the end"},
      {"only a non-loadable segment", [&](auto &f) { put32(f, phoff, 4); }, "no loadable segment"},
      {"segment past the end of the file", [&](auto &f) { put32(f, phoff + 16, 0x100000); }, "runs past the end"},
      {"memory size below file size", [&](auto &f) { put32(f, phoff + 20, 4); }, "memory size below"},
      {"segment outside RAM", [&](auto &f) { put32(f, phoff + 12, 0x83FFFFF0); }, "does not fit in RAM"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps one case's damage out of the next.
    std::vector<uint8_t> file = good;
    c.spoil(file);
    Board board;
    try {
      board.load_elf(file);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error &error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(Loading, RawImagesNeedAnAlignedAddressInRam) {
  const std::vector<uint8_t> image = program("hello.bin");
  // 1 MiB of RAM ends at 0x80100000, so the image placed 8 bytes below that cannot fit.
  Board board({.ram_size = 1u << 20});
  EXPECT_THROW(board.load_raw(image, 0x00060000), std::runtime_error) << "physical, not a CPU address";
  EXPECT_THROW(board.load_raw(image, 0xC0000000), std::runtime_error) << "mapped segment";
  EXPECT_THROW(board.load_raw(image, 0x80060002), std::runtime_error);
  EXPECT_THROW(board.load_raw(image, 0x80100000 - 8), std::runtime_error) << "runs past the end of RAM";
  EXPECT_THROW(board.load_elf_file(test::program_path("no-such.elf")), std::runtime_error);
  // The uncached alias of 0x80060000. Reusing the board shows that the refused loads left it
  // usable.
  board.load_raw(image, 0xA0060000);
  EXPECT_EQ(board.run().kind, EndKind::halt) << "entered uncached";
  EXPECT_EQ(board.console(), "Hi\n");
}

}  // namespace
}  // namespace boardsim
