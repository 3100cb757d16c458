// boot-cost: what one boot costs in simulated instructions, phase by phase, for the loader
// built at -Os and at -O2, side by side, with the image's code and string bytes and the
// simulator's wall time per boot. See usage() for the options; scripts/bench.sh runs it.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/loader_layout.h"
#include "bench/phases.h"
#include "boot/image_layout.h"
#include "files.h"
#include "process.h"
#include "sim/board.h"

namespace {

namespace fs = std::filesystem;
using bench::phase;

// The work directory's default is spliced in by joining string literals, so BENCH_WORK_DIR must
// itself be a literal; the second raw string begins with the parenthesis that closes "(default: ".
constexpr const char *USAGE = R"(usage: boot-cost [--kernel FILE] [--work DIR]

Builds the boot image for FILE with the loader at -Os and at -O2, boots each in the board
simulator and prints, side by side, the instructions of each phase of the boot, the
decoder's cost per output byte, the image's code and string bytes and the simulator's wall
time per boot.

  --kernel FILE  the kernel (default: the reference-size kernel in the build directory,
                 made by scripts/bench.sh)
  --work DIR     where the images are built (default: )" BENCH_WORK_DIR R"()
  --help         this text
)";

// Given both to the image tool as --ram-size and to the simulated board, so that an image is built
// for exactly the RAM it boots with: 32 << 20 is 33554432 bytes.
constexpr uint32_t BOARD_RAM = 32u << 20;  // the default image build's RAM size

boardsim::Config board_config() {
  boardsim::Config config;
  config.ram_size = BOARD_RAM;
  return config;
}

struct flavour {
  std::string label;  // its optimisation flags
  fs::path loader_object;
};

struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Works from the right, so an insertion never shifts the places still to come: 1234567 becomes
// 1234,567 at 4, then 1,234,567 at 1. The position is signed because a number of one or two digits
// starts it below zero, which must end the loop.
std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

void run_tool(const std::string &what, const std::vector<std::string> &argv,
              const fs::path &directory = fs::current_path()) {
  const image::process_result result = image::run_process(argv, directory);
  if (result.exit_status != 0)
    throw std::runtime_error(what + " failed (exit status " + std::to_string(result.exit_status) +
                             "):\n" + result.output);
}

// Takes the first two fields of a line, a name and a hexadecimal value: "RAM_END 0x100" stores 256
// under RAM_END. Blank lines and those starting with # are skipped, and a repeated name keeps its
// last value.
std::map<std::string, uint32_t> read_map(const fs::path &file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error(file.string() + ": cannot open");
  std::map<std::string, uint32_t> map;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, value;
    if (!(fields >> name >> value) || !value.starts_with("0x"))
      throw std::runtime_error(file.string() + ": bad line: " + line);
    map[name] = static_cast<uint32_t>(std::stoul(value.substr(2), nullptr, 16));
  }
  return map;
}

// Looks the name up with find, since operator[] would turn a missing symbol into a plausible 0.
// file serves only the message.
uint32_t map_value(const std::map<std::string, uint32_t> &map, const std::string &name,
                   const fs::path &file) {
  const auto it = map.find(name);
  if (it == map.end()) throw std::runtime_error(file.string() + ": no " + name);
  return it->second;
}

// raw holds the bytes of bin, with raw[0] standing for LINK_BASE: the byte at an image address is
// raw[address - LINK_BASE].
struct built {
  fs::path elf, bin;
  std::map<std::string, uint32_t> map;
  std::vector<uint8_t> raw;
};

// input_option says how the tool is to take input: --kernel for a kernel, --stream for an already
// compressed stream. The results are read back from fixed names under out, so two images need two
// directories.
built build_image(const fs::path &out, const flavour &f, const std::string &input_option,
                  const fs::path &input) {
  run_tool("loader-image for " + f.label,
           {LOADER_IMAGE_TOOL, input_option, input.string(), "--out", out.string(),
            "--loader-object", f.loader_object.string(), "--ram-size", std::to_string(BOARD_RAM)});
  built b{out / "loader.elf", out / "loader.bin", read_map(out / "loader.map"), {}};
  b.raw = image::read_file(b.bin);
  return b;
}

// The image tool keeps no linked ELF, so the same link is made again, from the same object,
// layout and stream, with the same options: it gives the symbols of exactly this image.
void relink(const flavour &f, const fs::path &directory, const fs::path &stream,
            uint32_t ram_end) {
  // objcopy builds the symbol names of a binary input from the file name it is given; a bare name,
  // used from within the directory, keeps the path out of them.
  fs::copy_file(stream, directory / "stream.lzma", fs::copy_options::overwrite_existing);
  run_tool("converting the stream to an object",
           {TARGET_OBJCOPY, "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
            "--rename-section", ".data=.stream,alloc,load,readonly,data,contents",
            "--set-section-alignment", ".stream=1", "stream.lzma", "stream.o"},
           directory);
  run_tool("linking the " + f.label + " loader for its symbols",
           {TARGET_LD, "-EB", "-G0", "-nostdlib", "--gc-sections", "--orphan-handling=error",
            "--fatal-warnings", "--defsym=RAM_END=" + std::to_string(ram_end), "-T",
            LOADER_LINKER_SCRIPT, "-o", "linked.elf",
            f.loader_object.string(), "stream.o"},
           directory);
}

// The relinked ELF must hold the image's own bytes, or its addresses mean nothing.
void check_layout(const bench::loader_layout &layout, const built &image) {
  const fs::path map_file = image.elf.parent_path() / "loader.map";
  auto fail = [&](const std::string &what) {
    throw std::runtime_error((image.elf.parent_path() / "linked.elf").string() + " does not match " + image.bin.string() +
                             ": " + what);
  };
  if (layout.at("boot_main").value != map_value(image.map, "boot_main", map_file)) fail("boot_main");
  if (layout.at("STREAM_START").value != map_value(image.map, "STREAM_START", map_file))
    fail("STREAM_START");
  for (const bench::section *s : {&layout.text, &layout.rodata}) {
    // An address below LINK_BASE wraps to a huge offset and fails the first test below. That test
    // also has to come before raw.size() - offset, which could wrap otherwise.
    const uint32_t offset = s->address - LINK_BASE;
    if (offset > image.raw.size() || s->bytes.size() > image.raw.size() - offset ||
        !std::equal(s->bytes.begin(), s->bytes.end(), image.raw.begin() + offset))
      fail("the bytes at " + std::to_string(offset));
  }
}

struct figures {
  std::array<uint64_t, bench::PHASE_COUNT> phases{};
  uint64_t whole = 0;
  uint64_t kernel_size = 0;
  uint64_t code_bytes = 0, string_bytes = 0, code_and_strings = 0;
  double wall_seconds = 0;
};

// Asks for both signs of a good boot, the simulator's hand_off ending and the loader's start
// message with its address, because the counts of a boot that stopped early would look like those
// of a cheap one.
void expect_hand_off(const boardsim::EndState &end, const boardsim::Board &board,
                     const flavour &f) {
  const std::string console = board.console();
  if (end.kind != boardsim::EndKind::hand_off ||
      console.find("Starting kernel at 80060000") == std::string::npos)
    throw std::runtime_error("the " + f.label + " image did not boot: " +
                             boardsim::to_string(end.kind) + ", " + end.message +
                             "\nconsole:\n" + console);
}

// Runs one image twice, after proving that the symbols belong to it: relink makes linked.elf,
// read_loader_layout reads it and check_layout compares it with the image. The phase counter is
// built only then, as it sorts blocks purely by those addresses.
figures measure(const flavour &f, const built &image, const fs::path &stream) {
  relink(f, image.elf.parent_path(), stream,
         map_value(image.map, "RAM_END", image.elf.parent_path() / "loader.map"));
  const bench::loader_layout layout =
      bench::read_loader_layout(image.elf.parent_path() / "linked.elf");
  check_layout(layout, image);

  figures out;
  out.kernel_size = map_value(image.map, "KERNEL_SIZE", image.elf.parent_path() / "loader.map");
  out.code_and_strings = map_value(image.map, "STREAM_START", image.elf.parent_path() / "loader.map") - LINK_BASE;
  out.code_bytes = layout.text.bytes.size();
  out.string_bytes = out.code_and_strings - out.code_bytes;  // .rodata and any gap before it

  {  // Counted boot.
    boardsim::Board board(board_config());
    // Register 31 is ra, the return address. The callback refers to the board, so the counter is
    // declared after it and destroyed before it.
    bench::phase_counter counter(layout, [&board] { return board.gpr(31); });
    board.observe_blocks([&counter](uint32_t address, uint32_t n) { counter.on_block(address, n); });
    board.load_elf_file(image.elf.string());
    const boardsim::EndState end = board.run();
    expect_hand_off(end, board, f);
    // Unplaced instructions belong to no phase, so they would also break the sum below; tested
    // first, they get the message that says what happened.
    if (counter.unplaced() != 0)
      throw std::runtime_error("the " + f.label + " boot ran " + std::to_string(counter.unplaced()) +
                               " instructions outside startup before reaching boot_main");
    // The phases plus the kernel's own instructions must give the simulator's total, or some block
    // was missed or counted twice.
    if (counter.boot_total() + counter.after_hand_off() != end.instructions)
      throw std::runtime_error("the phases of the " + f.label + " boot do not add up to the "
                               "simulator's count");
    for (std::size_t i = 0; i < bench::PHASE_COUNT; ++i) out.phases[i] = counter[static_cast<phase>(i)];
    out.whole = counter.boot_total();
  }
  {  // Timed boot, without the observer: the simulator as the tests use it.
    // The clock starts before the board is made and stops before the console is searched, so it
    // covers construction, loading and the run.
    const auto start = std::chrono::steady_clock::now();
    boardsim::Board board(board_config());
    board.load_elf_file(image.elf.string());
    const boardsim::EndState end = board.run();
    out.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    expect_hand_off(end, board, f);
  }
  return out;
}

void print_table(const fs::path &kernel, const std::vector<flavour> &flavours,
                 const std::vector<figures> &results) {
  const figures &first = results.front();
  std::printf("Boot cost of kernel %s (%s bytes), simulated instructions\n\n",
              kernel.string().c_str(), grouped(first.kernel_size).c_str());
  constexpr int label_width = 42, column = 16;
  std::printf("%-*s", label_width, "");
  for (const flavour &f : flavours) std::printf("%*s", column, f.label.c_str());
  std::printf("%*s\n", column, "change");

  // Prints one figure per flavour, then the last one's change against the first: 200 and 150 give
  // 100 * (150 - 200) / 200, shown as -25.0 %. A first value of 0 leaves the column blank, as it
  // cannot be divided by.
  auto row = [&](const std::string &label, auto value_of, auto text_of, bool change = true) {
    std::printf("%-*s", label_width, label.c_str());
    for (const figures &r : results) std::printf("%*s", column, text_of(value_of(r)).c_str());
    const double a = value_of(results.front()), b = value_of(results.back());
    if (change && results.size() > 1 && a != 0)
      std::printf("%*s", column, (fixed(100.0 * (b - a) / a, 1) + " %").c_str());
    std::printf("\n");
  };
  auto count = [](double v) { return grouped(static_cast<uint64_t>(v)); };
  for (std::size_t i = 0; i < bench::PHASE_COUNT; ++i)
    row(std::string("  ") + bench::to_string(static_cast<phase>(i)),
        [i](const figures &r) { return static_cast<double>(r.phases[i]); }, count);
  row("whole boot", [](const figures &r) { return static_cast<double>(r.whole); }, count);
  std::printf("\n");
  // Shows what the rest of the boot adds to decoding: 105 instructions in all, 100 of them
  // decoding, give 1.0500.
  row("whole boot / decoding",
      [](const figures &r) {
        return static_cast<double>(r.whole) / static_cast<double>(r.phases[static_cast<std::size_t>(phase::decoding)]);
      },
      [](double v) { return fixed(v, 4); }, false);
  row("decoding per output byte",
      [](const figures &r) {
        return static_cast<double>(r.phases[static_cast<std::size_t>(phase::decoding)]) /
               static_cast<double>(r.kernel_size);
      },
      [](double v) { return fixed(v, 2); });
  std::printf("\n");
  row("image: code bytes", [](const figures &r) { return static_cast<double>(r.code_bytes); }, count);
  row("image: read-only bytes (strings, tables)", [](const figures &r) { return static_cast<double>(r.string_bytes); }, count);
  row("image: STREAM_START - LINK_BASE",
      [](const figures &r) { return static_cast<double>(r.code_and_strings); }, count);
  std::printf("\n");
  row("simulator wall time per boot (s)", [](const figures &r) { return r.wall_seconds; },
      [](double v) { return fixed(v, 2); });
  std::printf("\nCounts are exact: every block counted ran to its end (a block is straight-line\n"
              "code), and the kernel's first block, which the simulator counts at the hand-off,\n"
              "is left out. Wall time: one boot without the phase counter, load included.\n");
}

int run(int argc, char **argv) {
  fs::path kernel = BENCH_REFERENCE_KERNEL, work = BENCH_WORK_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::printf("%s", USAGE);
      return 0;
    }
    // The next argument is taken as the value whatever it looks like, and a repeated option keeps
    // the last value. With no argument left the test fails and the throw below reports it.
    if ((option == "--kernel" || option == "--work") && i + 1 < argc) {
      (option == "--kernel" ? kernel : work) = argv[++i];
      continue;
    }
    throw usage_error(option == "--kernel" || option == "--work" ? option + " needs a value"
                                                                 : "unknown option " + option);
  }
  if (!fs::is_regular_file(kernel))
    throw std::runtime_error(kernel.string() + ": no such kernel" +
                             (kernel == BENCH_REFERENCE_KERNEL
                                  ? " (scripts/bench.sh makes it; or build the target bench_reference_kernel)"
                                  : ""));
  kernel = fs::absolute(kernel);
  fs::create_directories(work);

  // The order matters: the first flavour's build compresses the kernel, and its results are the
  // base of the change column.
  const std::vector<flavour> flavours = {
      {BENCH_DEFAULT_LABEL, BENCH_DEFAULT_OBJECT},
      {BENCH_OTHER_LABEL, BENCH_OTHER_OBJECT},
  };
  // Compressed once: the second image links the first one's stream as it is.
  std::vector<built> images;
  images.push_back(build_image(work / "flavour-1", flavours[0], "--kernel", kernel));
  const uint32_t stream_start = map_value(images[0].map, "STREAM_START", "loader.map");
  const fs::path stream = work / "stream.lzma";
  // raw starts at LINK_BASE, so the stream begins at STREAM_START - LINK_BASE and runs to the end
  // of the file. It has to be written before the second build, which reads it; relink later copies
  // it for both flavours.
  image::write_file(stream, std::span<const uint8_t>(images[0].raw).subspan(stream_start - LINK_BASE));
  images.push_back(build_image(work / "flavour-2", flavours[1], "--stream", stream));

  std::vector<figures> results;
  // results[i] belongs to flavours[i], as print_table assumes. A failure in either one throws, so
  // no partial table is printed.
  for (std::size_t i = 0; i < flavours.size(); ++i) results.push_back(measure(flavours[i], images[i], stream));
  print_table(kernel, flavours, results);
  return 0;
}

}  // namespace

// Exit status 0 is a finished run or --help, 1 a failed run and 2 a bad command line. usage_error
// derives from std::exception, so its handler has to come first.
int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const usage_error &error) {
    std::fprintf(stderr, "boot-cost: %s\n%s", error.what(), USAGE);
    return 2;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "boot-cost: %s\n", error.what());
    return 1;
  }
}
