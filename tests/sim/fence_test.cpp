// The write fence: which stores it lets through in each phase, down to the byte, the fault
// it reports (address, value, instruction), its lifting at the hand-off, its derivation
// from a loader's map and stream header, and the command line's --fence.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "sim/board.h"
#include "sim/loader_fence.h"
#include "test_programs.h"

namespace boardsim {
namespace {

using test::HALT;
using test::LOAD;
using test::NOP;

// MIPS register numbers as they appear in the instruction fields. T9 is the scratch register of
// jump() below, so code under test cannot keep a value in it across a jump.
constexpr uint32_t T0 = 8, T1 = 9, T7 = 15, T9 = 25;
// Major opcodes, the top six bits of the instruction word, for the four kinds of store tried here.
constexpr uint32_t SB = 0x28, SH = 0x29, SWL = 0x2A, SW = 0x2B;
// Distance in bytes from the load address to boot_main. Startup code has to fit in these 64
// instruction words.
constexpr uint32_t BOOT_MAIN_OFFSET = 0x100;

// Region ends on odd bytes, as a kernel's and a workspace's end are.
const Fence FENCE{.link_base = 0x81800000,
                  .bss_start = 0x81800100,
                  .bss_end = 0x81800120,
                  .stack_top = 0x81802120,
                  .boot_main = LOAD + BOOT_MAIN_OFFSET,
                  .kernel_size = 0x18A,
                  .workspace_end = 0x81802AAA};

// Encodes a store with offset 0, so the base register must hold the full address. store(SW, T1,
// T0) gives 0xAC000000 | 0x01000000 | 0x00090000 = 0xAD090000.
constexpr uint32_t store(uint32_t op, uint32_t rt, uint32_t base) { return op << 26 | base << 21 | rt << 16; }
// Emits two instructions whatever the value, so code offsets can be worked out beforehand. ori
// zero-extends its operand, so the upper half needs no correction when bit 15 of the lower half is
// set.
void li(std::vector<uint32_t> &code, uint32_t reg, uint32_t value) {
  code.push_back(test::lui(reg, value >> 16));
  code.push_back(test::ori(reg, reg, value & 0xFFFF));
}
// Four words in all: two to load the address into T9, the jr, and a NOP to fill its delay slot.
void jump(std::vector<uint32_t> &code, uint32_t to) {
  li(code, T9, to);
  code.insert(code.end(), {test::jr(T9), NOP});
}

// Writes the most significant byte first, as the big-endian target expects: 0x3C088180 becomes 3C
// 08 81 80.
std::vector<uint8_t> bytes_of(const std::vector<uint32_t> &code) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : code)
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  return bytes;
}

// A program loaded at LOAD: `startup` code, a jump to boot_main at LOAD + 0x100 and `after`
// there, then a halt. Returns the image and the address of the store under test.
struct Program {
  std::vector<uint8_t> image;
  uint32_t store_pc;
};
// Selects the side of the entry into boot_main on which the store runs, which decides the regions
// the fence allows.
enum class Phase { startup, boot_main };
Program one_store(Phase phase, uint32_t op, uint32_t address) {
  std::vector<uint32_t> first, second;
  // Both sequences are built in every case; this reference picks the one that receives the store.
  std::vector<uint32_t> &code = phase == Phase::startup ? first : second;
  li(code, T1, 0x5A5A5A5A);
  li(code, T0, address);
  // Taken before the store is appended, so it is the store's own offset. The two li calls make 16
  // bytes, which puts the store at 0x80060010 in startup or 0x80060110 in boot_main.
  const uint32_t at = static_cast<uint32_t>(code.size()) * 4 + (phase == Phase::startup ? 0 : BOOT_MAIN_OFFSET);
  code.push_back(store(op, T1, T0));
  // Startup jumps to boot_main in both phases, so a store that is let through still reaches the
  // halt placed there.
  jump(first, FENCE.boot_main);
  second.insert(second.end(), {HALT, NOP});
  // Pads startup to exactly 64 words so that the second part lands on boot_main. A longer startup
  // would be cut off here without notice, as resize also shrinks.
  first.resize(BOOT_MAIN_OFFSET / 4, NOP);
  first.insert(first.end(), second.begin(), second.end());
  return {bytes_of(first), LOAD + at};
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

TEST(Fence, LetsThroughOnlyTheCurrentPhasesRegionsDownToTheByte) {
  struct Case {
    const char *what;
    Phase phase;
    uint32_t op, address;
    // Empty when the store is allowed. Otherwise it is the address in the message, which can lie
    // beyond the address the store was given, as in the swl case.
    std::optional<uint32_t> fenced;  // the byte the fault names
  };
  // The kernel region ends at 0x80060000 + 0x18A = 0x8006018A and the workspace at 0x81802AAA,
  // both inside a word. The sw across the kernel's end is reported at its own address, 0x80060188.
  // The swl at 0x81802AA8 writes the four bytes up to 0x81802AAB and is reported at 0x81802AAA,
  // the first one outside. An address is named in the form the program used, KSEG1 or physical
  // included.
  const Case cases[] = {
      {"relocation span's first word", Phase::startup, SW, 0x81800000, {}},
      {"stack's last word", Phase::startup, SW, 0x8180211C, {}},
      {"a byte past the stack", Phase::startup, SB, 0x81802120, 0x81802120},
      {"a word below link_base", Phase::startup, SW, 0x817FFFFC, 0x817FFFFC},
      {"the same word through KSEG1", Phase::startup, SW, 0xA17FFFFC, 0xA17FFFFC},
      {"the same word physically, ERL set", Phase::startup, SW, 0x017FFFFC, 0x017FFFFC},
      {"the kernel region before boot_main", Phase::startup, SW, 0x80060200, 0x80060200},
      {"the kernel's first word", Phase::boot_main, SW, 0x80060000, {}},
      {"the kernel's last two bytes", Phase::boot_main, SH, 0x80060188, {}},
      {"a byte past the kernel", Phase::boot_main, SB, 0x8006018A, 0x8006018A},
      {"a word reaching two bytes past the kernel", Phase::boot_main, SW, 0x80060188, 0x80060188},
      {"below the load address", Phase::boot_main, SW, 0x8005FFFC, 0x8005FFFC},
      {"the relocation span after boot_main", Phase::boot_main, SW, 0x818000FC, 0x818000FC},
      {"the BSS", Phase::boot_main, SW, 0x81800100, {}},
      {"the workspace's last byte", Phase::boot_main, SB, 0x81802AA9, {}},
      {"a byte past the workspace", Phase::boot_main, SB, 0x81802AAA, 0x81802AAA},
      {"swl over the workspace's end", Phase::boot_main, SWL, 0x81802AA8, 0x81802AAA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Program program = one_store(c.phase, c.op, c.address);
    Board board({.fence = FENCE});
    board.load_raw(program.image, LOAD);
    const EndState end = board.run();
    if (!c.fenced) {
      EXPECT_EQ(end.kind, EndKind::halt) << end.message;
      // The halt must be the one the program contains, so the word at the final pc is compared
      // with its encoding.
      EXPECT_EQ(board.read_word(end.registers.pc), HALT) << "the program's own halt";
      continue;
    }
    ASSERT_EQ(end.kind, EndKind::fault);
    EXPECT_NE(end.message.find("fenced store"), std::string::npos) << end.message;
    // The spaces on both sides make the whole address match, not a part of a longer number.
    EXPECT_NE(end.message.find(" at " + hex(*c.fenced) + " "), std::string::npos) << end.message;
    EXPECT_NE(end.message.find("by the instruction at " + hex(program.store_pc)), std::string::npos) << end.message;
    EXPECT_NE(end.message.find(c.phase == Phase::startup ? "while startup runs" : "after boot_main"), std::string::npos)
        << end.message;
    // The run stops at the store itself, with pc not yet moved past it.
    EXPECT_EQ(end.registers.pc, program.store_pc);

    // Without a fence the same program runs to its halt.
    Board open;
    open.load_raw(program.image, LOAD);
    EXPECT_EQ(open.run().kind, EndKind::halt);
  }
}

TEST(Fence, NamesTheRegionsTheLoaderOwnsInEachPhase) {
  Board board({.fence = FENCE});
  // 0x80070000 lies between the two regions, above the kernel's end and below the BSS, so the
  // message has to list both. The upper bounds are exclusive: 0x80060000 + 0x18A gives 0x8006018a.
  board.load_raw(one_store(Phase::boot_main, SW, 0x80070000).image, LOAD);
  const EndState end = board.run();
  ASSERT_EQ(end.kind, EndKind::fault);
  EXPECT_NE(end.message.find("value 0x5a5a5a5a"), std::string::npos) << end.message;
  EXPECT_NE(end.message.find("owns [0x80060000, 0x8006018a) and [0x81800100, 0x81802aaa)"), std::string::npos)
      << end.message;
}

// The kernel owns the machine: after the hand-off it stores where the loader may not.
TEST(Fence, IsLiftedAtTheHandOff) {
  std::vector<uint32_t> code;
  // The load address is also the kernel entry, so this instruction runs twice. With T7 at zero the
  // first pass falls through to the jump to boot_main; the second finds T7 set and branches. The
  // offset counts from the delay slot: 64 + 8 - 1 = 71 words past 0x80060004 is 0x80060120.
  code.insert(code.end(), {0x15E00000 | (BOOT_MAIN_OFFSET / 4 + 8 - 1), NOP});  // bnez t7, kernel
  jump(code, FENCE.boot_main);
  code.resize(BOOT_MAIN_OFFSET / 4, NOP);
  // Marks the second pass. It must come before the jump, or the branch at the entry would fall
  // through again.
  li(code, T7, 1);
  jump(code, KERNEL_ENTRY);
  // boot_main's code takes six of these eight words. The padding keeps the kernel part at the
  // offset the branch was encoded for.
  code.resize(BOOT_MAIN_OFFSET / 4 + 8, NOP);
  // kernel: a store far outside the loader's regions, then a halt
  li(code, T0, 0x80001000);
  // Stores T7, which is 1 by now, the value read back at the end of the test.
  code.insert(code.end(), {store(SW, T7, T0), HALT, NOP});

  // run_kernel is needed because the run would otherwise end at the hand-off, before the store
  // under test.
  Board board({.run_kernel = true, .fence = FENCE});
  board.load_raw(bytes_of(code), LOAD);
  const EndState end = board.run();
  EXPECT_EQ(end.kind, EndKind::halt) << end.message;
  ASSERT_TRUE(end.hand_off);
  EXPECT_EQ(board.read_word(0x80001000), 1u);
}

TEST(Fence, RejectsRegionsOutOfOrder) {
  // Copies FENCE and lets the caller alter one field, so each configuration below differs from an
  // accepted one in a single place.
  auto with = [](auto change) {
    Fence fence = FENCE;
    change(fence);
    return Config{.fence = fence};
  };
  EXPECT_THROW(Board(with([](Fence &f) { f.bss_start = f.link_base - 4; })), std::invalid_argument);
  EXPECT_THROW(Board(with([](Fence &f) { f.workspace_end = f.stack_top - 1; })), std::invalid_argument);
  EXPECT_THROW(Board(with([](Fence &f) { f.stack_top = 0x00002000; })), std::invalid_argument);
  // The room for the kernel is 0x81800000 - 0x80060000 = 0x017A0000 bytes. One byte more would
  // overlap the loader at its link address; the exact size is accepted in the last line.
  EXPECT_THROW(Board(with([](Fence &f) { f.kernel_size = f.link_base - KERNEL_ENTRY + 1; })), std::invalid_argument);
  // Instructions are word-aligned, so an entry address two bytes off cannot be one.
  EXPECT_THROW(Board(with([](Fence &f) { f.boot_main += 2; })), std::invalid_argument);
  EXPECT_NO_THROW(Board(with([](Fence &f) { f.kernel_size = f.link_base - KERNEL_ENTRY; })));
}

// --- From a loader's map and stream header -----------------------------------------------

const LoaderLayout LAYOUT{.link_base = 0x81800000,
                          .stream_start = 0x81800010,
                          .bss_start = 0x81800040,
                          .bss_end = 0x81800060,
                          .stack_top = 0x81802060,
                          .boot_main = 0x81800008,
                          .ram_end = 0x82000000};

// Where an lc 8 lp 4 workspace, the largest, ends in LAYOUT.
constexpr uint32_t LARGEST_WORKSPACE_END = 0x81802060 + 12590296;

// Builds an image of filler bytes with a 13-byte LZMA header at offset 0x10, the distance from
// link_base to stream_start in LAYOUT.
std::vector<uint8_t> image_with_header(uint8_t properties, uint32_t size_low, uint32_t size_high,
                                       size_t length = 0x30) {
  std::vector<uint8_t> image(length, 0xEE);
  // One properties byte, a four-byte dictionary size, then the unpacked size in eight bytes, low
  // byte first: 0x1234 is written as 34 12 and zeros.
  const uint8_t header[13] = {properties, 0, 0, 0x80, 0,
                              uint8_t(size_low), uint8_t(size_low >> 8), uint8_t(size_low >> 16), uint8_t(size_low >> 24),
                              uint8_t(size_high), uint8_t(size_high >> 8), uint8_t(size_high >> 16), uint8_t(size_high >> 24)};
  // Stops at the end of the image, so a short length yields a truncated header: 0x1C leaves room
  // for 12 of the 13 bytes.
  for (size_t i = 0; i < 13 && 0x10 + i < image.size(); ++i) image[0x10 + i] = header[i];
  return image;
}

TEST(LoaderFence, FollowsTheHeaderAsTheLoaderReadsIt) {
  struct Case {
    const char *what;
    std::vector<uint8_t> image;
    // Both are 0 where the loader refuses the header: the fence then grants no kernel bytes and
    // ends the workspace at the stack top.
    uint32_t kernel_size, workspace_bytes;
    uint32_t ram_end = LAYOUT.ram_end;
  };
  // The properties byte is lc + 9 * (lp + 5 * pb), so 0x5D = 93 is lc 3, lp 0, pb 2, and 224 is
  // the largest valid value. The workspace is 4 * (1846 + 768 * 2^(lc + lp)) bytes: for lc 1, lp 2
  // that is 4 * 7990 = 31960. A workspace may end exactly at RAM_END, and one byte less of RAM
  // refuses it.
  const Case cases[] = {
      {"lc 3 lp 0", image_with_header(0x5D, 0x1234, 0), 0x1234, 4 * (1846 + 768 * 8)},
      {"lc 1 lp 2", image_with_header(0x6D, 0x00F30521, 0), 0x00F30521, 31960},
      {"lc + lp 0", image_with_header(0, 1, 0), 1, 10456},
      {"lc 8 lp 3", image_with_header(8 + 3 * 9, 0x1234, 0), 0x1234, 4 * (1846 + 768 * 2048)},
      // The loader refuses a workspace past RAM_END as it refuses 225.
      {"lc 8 lp 4 past RAM_END", image_with_header(224, 0x017A0000, 0), 0, 0},
      {"lc 8 lp 4 ending at RAM_END", image_with_header(224, 0x017A0000, 0), 0x017A0000, 12590296,
       LARGEST_WORKSPACE_END},
      {"lc 8 lp 4 one byte past RAM_END", image_with_header(224, 0x017A0000, 0), 0, 0,
       LARGEST_WORKSPACE_END - 1},
      {"properties 225", image_with_header(225, 0x1234, 0), 0, 0},
      {"size 0", image_with_header(0x5D, 0, 0), 0, 0},
      {"size above the room", image_with_header(0x5D, 0x017A0001, 0), 0, 0},
      {"high half set", image_with_header(0x5D, 0x1234, 1), 0, 0},
      {"header cut off", image_with_header(0x5D, 0x1234, 0, 0x1C), 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LoaderLayout layout = LAYOUT;
    layout.ram_end = c.ram_end;
    const Fence fence = loader_fence(layout, c.image);
    EXPECT_EQ(fence.link_base, LAYOUT.link_base);
    EXPECT_EQ(fence.bss_start, LAYOUT.bss_start);
    EXPECT_EQ(fence.bss_end, LAYOUT.bss_end);
    EXPECT_EQ(fence.stack_top, LAYOUT.stack_top);
    EXPECT_EQ(fence.boot_main, LAYOUT.boot_main);
    EXPECT_EQ(fence.kernel_size, c.kernel_size);
    EXPECT_EQ(fence.workspace_end, LAYOUT.stack_top + c.workspace_bytes);
  }
}

// The name carries the process id but no counter, so a second call with the same name in one
// process replaces the first file. Callers must be done with the old contents by then.
std::string temp_file(const std::string &name, const std::string &text) {
  const std::string path = ::testing::TempDir() + "fence-" + std::to_string(::getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

const std::string MAP_WITHOUT_RAM_END =
    "# a loader map\n"
    "LINK_BASE 0x81800000\nSTREAM_START 0x81800010\nBSS_START 0x81800040\n"
    "BSS_END 0x81800060\nSTACK_TOP 0x81802060\nboot_main 0x81800008\nKERNEL_SIZE 0x00000010\n";
const std::string MAP_TEXT = MAP_WITHOUT_RAM_END + "RAM_END 0x82000000\n";

TEST(LoaderFence, ReadsTheMapAndNamesWhatIsWrong) {
  // The text also holds a comment line and a KERNEL_SIZE entry that no check here reads back;
  // neither may make the reader fail.
  const LoaderLayout layout = read_loader_map(temp_file("good.map", MAP_TEXT));
  EXPECT_EQ(layout.stream_start, 0x81800010u);
  EXPECT_EQ(layout.boot_main, 0x81800008u);
  EXPECT_EQ(layout.stack_top, 0x81802060u);
  EXPECT_EQ(layout.ram_end, 0x82000000u);

  struct Case {
    std::string text, error;
  };
  // The last two cases append a second BSS_END after a good one, so a bad value must be caught
  // even when the name has already been read.
  const Case cases[] = {
      {"LINK_BASE 0x81800000\n", "has no STREAM_START"},
      // The loader's RAM check cannot be followed without it.
      {MAP_WITHOUT_RAM_END, "has no RAM_END"},
      {std::string(MAP_TEXT) + "STACK_TOP\n", ":10: not a NAME VALUE line"},
      {std::string(MAP_TEXT) + "BSS_END 0x1g\n", "BSS_END has no 32-bit value: '0x1g'"},
      {std::string(MAP_TEXT) + "BSS_END 0x100000000\n", "BSS_END has no 32-bit value"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    try {
      read_loader_map(temp_file("bad.map", c.text));
      // Reached when no exception came, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error &error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
  }
  // The suffix is added to the name of a file that was created, which gives a path where no file
  // was written.
  EXPECT_THROW(read_loader_map(temp_file("none", "") + ".missing"), std::runtime_error);
}

// --- boardsim --fence ----------------------------------------------------------------------

struct CliRun {
  int status;
  std::string err;
};
// Discards the console and keeps stderr. The error file has the same name on each call, so it is
// read in full before the result is returned.
CliRun boardsim(const std::string &args) {
  const std::string err = temp_file("cli.err", "");
  const int raw = std::system((std::string(BOARDSIM_PATH) + " " + args + " >/dev/null 2>" + err).c_str());
  std::ifstream in(err);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {std::istreambuf_iterator<char>(in), {}}};
}

TEST(FenceCli, TakesTheLayoutFromTheMap) {
  // A "loader" whose startup stores just past the stack, at 0x81802060.
  std::vector<uint32_t> code;
  // STACK_TOP in the map is an exclusive bound, so this is the first byte startup does not own.
  li(code, T0, 0x81802060);
  // T0 serves as both address and value, which saves loading a second register. The two words of
  // li come first, so the store is at 0x80060008, the address expected in the message below.
  code.insert(code.end(), {store(SB, T0, T0), HALT, NOP});
  // The image is 20 bytes long, so the header at offset 0x10 is cut off and yields no kernel or
  // workspace. The startup regions come from the map alone and still apply.
  const auto image = bytes_of(code);
  const std::string path = temp_file("program.bin", std::string(image.begin(), image.end()));
  const std::string map = temp_file("program.map", MAP_TEXT);

  const CliRun open = boardsim("--raw 0x80060000 " + path);
  // Without a fence the store is plain RAM traffic and the program halts, so status 2 below can be
  // put down to the fence.
  EXPECT_EQ(open.status, 1) << open.err;
  const CliRun fenced = boardsim("--fence-map " + map + " --raw 0x80060000 " + path);
  EXPECT_EQ(fenced.status, 2) << fenced.err;
  EXPECT_NE(fenced.err.find("fenced store of 1 bytes at 0x81802060"), std::string::npos) << fenced.err;
  EXPECT_NE(fenced.err.find("by the instruction at 0x80060008 while startup runs"), std::string::npos) << fenced.err;
  // --fence alone looks for loader.map beside the image; there is none here.
  const CliRun no_map = boardsim("--fence --raw 0x80060000 " + path);
  // A map that cannot be opened gives the same status as an image that cannot be opened.
  EXPECT_EQ(no_map.status, 66) << no_map.err;
  EXPECT_NE(no_map.err.find("cannot open the loader map"), std::string::npos) << no_map.err;
}

}  // namespace
}  // namespace boardsim
