// boardsim: boots an image on the simulated board, streams its console to stdout and
// reports how the run ended on stderr.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.h"
#include "sim/elf_image.h"
#include "sim/loader_fence.h"

namespace {

// Exit statuses.
constexpr int EXIT_HAND_OFF = 0;  // also: --run-kernel, hand-off and then the kernel halted
// These values are repeated in the USAGE text and must change together with it.
constexpr int EXIT_HALT = 1;
constexpr int EXIT_FAULT = 2;
constexpr int EXIT_BUDGET = 3;
constexpr int EXIT_STOPPED_AT = 4;
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_BAD_IMAGE = 65;
constexpr int EXIT_NO_IMAGE = 66;
constexpr int EXIT_INTERNAL = 70;

// Plain text that nothing checks against the code: a new option, default or exit status has to be
// entered here by hand.
constexpr const char *USAGE = R"(usage: boardsim [options] IMAGE

Boots IMAGE (an ELF executable, or raw bytes with --raw) on the simulated board: RAM at
physical 0, the UART at 0xB8020000, the image entered in kernel mode. The console goes to
stdout as it is sent; the end state and registers go to stderr.

options:
  --ram-size N       RAM size in bytes, a multiple of 4 KiB; suffix K or M allowed (default 64M)
  --a0 N .. --a3 N   argument registers at entry (default 0)
  --status N         Status at entry (default 0x00400004)
  --k0 N             Config's K0 field at entry, 0..7 (default: the core's reset value, 2)
  --uart-busy N      the UART shows THRE clear for N polls at the start and after each character
  --budget N         stop after about N instructions
  --stop-at ADDRESS  stop when the PC first reaches ADDRESS
  --run-kernel       after the hand-off, run the kernel until it halts
  --raw ADDRESS      IMAGE is raw bytes, loaded and entered at ADDRESS (KSEG0 or KSEG1)
  --fence            end the run as a fault at any store by the loader outside the regions
                     it owns (its relocation span, BSS and stack while startup runs; then the
                     BSS, stack, probability workspace and kernel region), until the hand-off;
                     the layout comes from loader.map beside IMAGE, the kernel's size and the
                     workspace from the stream header in IMAGE
  --fence-map FILE   the loader map for --fence (implies --fence)
  --help             print this text

Numbers are decimal, or hexadecimal with 0x.

exit status:
  0   hand-off: the PC reached the kernel entry 0x80060000
      (with --run-kernel: the hand-off happened and then the kernel halted)
  1   halt: the CPU idles in a branch-to-self loop before any hand-off
  2   fault: unmapped access, exception or UART contract break
  3   budget: the instruction budget was used up
  4   stopped-at: the PC reached --stop-at
  64  bad command line
  65  the image is malformed or does not fit in RAM
  66  the image, or the map that --fence needs, cannot be read
  70  the emulator failed
)";

// Its own type lets main tell a bad command line from other failures. It is still a runtime_error,
// so it must not be thrown inside the try blocks of run that catch runtime_error, or it would be
// reported as a bad image or map.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Converts the whole of text or throws UsageError; max is the largest result allowed, after
// scaling. With size_suffix, 64M becomes 64 * 1048576 = 67108864.
uint64_t parse_number(std::string_view option, const std::string &text, uint64_t max,
                      bool size_suffix = false) {
  std::string digits = text;
  uint64_t scale = 1;
  if (size_suffix && !digits.empty()) {
    const char last = digits.back();
    // Neither K nor M is a hexadecimal digit, so the suffix can't be confused with the end of a 0x
    // number.
    if (last == 'K' || last == 'k') scale = 1024;
    if (last == 'M' || last == 'm') scale = 1024 * 1024;
    if (scale != 1) digits.pop_back();
  }
  size_t used = 0;
  uint64_t value = 0;
  try {
    // stoull would accept a sign and wrap a negative number to a huge one, so these are refused
    // first. The exception thrown here lands in the handler below, like stoull's own for
    // unreadable or oversized input.
    if (digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' ') throw std::invalid_argument("");
    value = std::stoull(digits, &used, 0);
  } catch (const std::logic_error &) {
    used = 0;
  }
  if (used == 0 || used != digits.size())
    throw UsageError(std::string(option) + " needs a number, not '" + text + "'");
  // Dividing max avoids an overflow in value * scale. For a 32-bit max and the suffix M the limit
  // is 4095, so 4096M is refused.
  if (value > max / scale) throw UsageError(std::string(option) + " value " + text + " is too large");
  return value * scale;
}

void print_registers(const char *title, const boardsim::Registers &r) {
  std::fprintf(stderr,
               "%s:\n"
               "  pc      0x%08x\n"
               "  a0      0x%08x\n  a1      0x%08x\n  a2      0x%08x\n  a3      0x%08x\n"
               "  sp      0x%08x\n"
               "  Status  0x%08x\n  Config  0x%08x\n  Cause   0x%08x\n  Compare 0x%08x\n"
               "  WatchLo 0x%08x\n  WatchHi 0x%08x\n",
               title, r.pc, r.a[0], r.a[1], r.a[2], r.a[3], r.sp, r.status, r.config, r.cause,
               r.compare, r.watch_lo, r.watch_hi);
}

// Maps the end of a run to the process status. A halt counts as success only if --run-kernel was
// given and the hand-off registers were recorded before it.
int exit_status(const boardsim::EndState &end, bool run_kernel) {
  using boardsim::EndKind;
  switch (end.kind) {
    case EndKind::hand_off: return EXIT_HAND_OFF;
    case EndKind::halt: return run_kernel && end.hand_off ? EXIT_HAND_OFF : EXIT_HALT;
    case EndKind::fault: return EXIT_FAULT;
    case EndKind::budget: return EXIT_BUDGET;
    case EndKind::stopped_at: return EXIT_STOPPED_AT;
  }
  // Reached only for a kind outside the cases above; having no default label lets the compiler
  // warn when a new kind is not handled.
  return EXIT_INTERNAL;
}

// Does the work of main in a fixed order: options, image file, fence, board, run, report. Failures
// tied to the image or map return their status here; the others leave as exceptions and get theirs
// in main.
int run(int argc, char **argv) {
  boardsim::Config config;
  std::optional<uint32_t> raw_address;
  std::optional<std::string> image_path;
  bool fence = false;
  std::optional<std::string> fence_map;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and advances i, so the loop doesn't see it
    // again. It must be called once per option, and it accepts a value that itself starts with a
    // dash.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      // Arguments are handled from left to right, so an error before --help still wins, and
      // nothing after it is looked at.
      std::fputs(USAGE, stdout);
      return 0;
    } else if (arg == "--ram-size") {
      config.ram_size = static_cast<uint32_t>(parse_number(arg, value(), UINT32_MAX, true));
    } else if (arg.size() == 4 && arg.starts_with("--a") && arg[3] >= '0' && arg[3] <= '3') {
      // The test above admits just the digits 0 to 3, which keeps the index inside the four
      // argument registers.
      config.args[arg[3] - '0'] = static_cast<uint32_t>(parse_number(arg, value(), UINT32_MAX));
    } else if (arg == "--status") {
      config.status = static_cast<uint32_t>(parse_number(arg, value(), UINT32_MAX));
    } else if (arg == "--k0") {
      config.k0 = static_cast<uint32_t>(parse_number(arg, value(), 7));
    } else if (arg == "--uart-busy") {
      config.uart_busy_polls = static_cast<uint32_t>(parse_number(arg, value(), UINT32_MAX));
      // Giving the option also makes the UART busy from the start, not only after each character
      // sent.
      config.uart_busy_at_start = true;
    } else if (arg == "--budget") {
      config.budget = parse_number(arg, value(), UINT64_MAX);
    } else if (arg == "--stop-at") {
      config.stop_at = static_cast<uint32_t>(parse_number(arg, value(), UINT32_MAX));
    } else if (arg == "--run-kernel") {
      config.run_kernel = true;
    } else if (arg == "--raw") {
      raw_address = static_cast<uint32_t>(parse_number(arg, value(), UINT32_MAX));
    } else if (arg == "--fence") {
      fence = true;
    } else if (arg == "--fence-map") {
      fence = true;
      fence_map = value();
    } else if (arg.starts_with("-") && arg != "-") {
      // A lone dash is not an option; it falls through and is taken as the image's file name.
      throw UsageError("unknown option " + arg);
    } else if (image_path) {
      throw UsageError("only one image, please: '" + *image_path + "' and '" + arg + "'");
    } else {
      image_path = arg;
    }
  }
  if (!image_path) throw UsageError("no image given");

  std::ifstream in(*image_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "boardsim: cannot open %s: %s\n", image_path->c_str(), std::strerror(errno));
    return EXIT_NO_IMAGE;
  }
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::fprintf(stderr, "boardsim: cannot read %s\n", image_path->c_str());
    return EXIT_NO_IMAGE;
  }

  if (fence) {
    // Without --fence-map the map is looked up in the image's own directory, not the working
    // directory.
    const std::string map = fence_map ? *fence_map
                                      : (std::filesystem::path(*image_path).parent_path() / "loader.map").string();
    // Raw bytes serve as they are. For an ELF file they are replaced by the contents of its first
    // loadable segment, because loader_fence counts offsets from the byte linked at link_base, not
    // from the ELF header. The board still loads from file.
    std::vector<uint8_t> image = file;
    try {
      if (!raw_address) {
        boardsim::ElfImage elf = boardsim::parse_elf(file);
        if (elf.segments.empty()) throw std::runtime_error("no loadable segment");
        image = std::move(elf.segments.front().bytes);
      }
    } catch (const std::runtime_error &error) {
      std::fprintf(stderr, "boardsim: %s: %s\n", image_path->c_str(), error.what());
      return EXIT_BAD_IMAGE;
    }
    // Kept apart from the parsing above so that a map problem exits with 66 and a malformed image
    // with 65.
    try {
      config.fence = boardsim::loader_fence(boardsim::read_loader_map(map), image);
    } catch (const std::runtime_error &error) {
      std::fprintf(stderr, "boardsim: --fence: %s\n", error.what());
      return EXIT_NO_IMAGE;
    }
    const boardsim::Fence &f = *config.fence;
    // When the stream header was not accepted, this shows a kernel of 0 bytes and a second range
    // that ends at stack_top.
    std::fprintf(stderr,
                 "--- boardsim: fence: startup [0x%08x, 0x%08x); boot_main 0x%08x on: "
                 "kernel 0x%x bytes at 0x%08x, [0x%08x, 0x%08x)\n",
                 f.link_base, f.stack_top, f.boot_main, f.kernel_size, boardsim::KERNEL_ENTRY,
                 f.bss_start, f.workspace_end);
  }

  // Must be set before the board is built from config. Flushing after each character makes output
  // visible at once even when stdout is a pipe.
  config.console_sink = [](char c) {
    std::fputc(c, stdout);
    std::fflush(stdout);
  };
  // The optional lets the board be constructed inside the try block and still live after it.
  std::optional<boardsim::Board> board;
  try {
    board.emplace(config);
  } catch (const std::invalid_argument &error) {
    // Settings that the board refuses count as a bad command line; other exceptions from its
    // construction pass on to main and exit with 70.
    throw UsageError(error.what());
  }
  try {
    if (raw_address) {
      board->load_raw(file, *raw_address);
    } else {
      board->load_elf(file);
    }
  } catch (const std::runtime_error &error) {
    std::fprintf(stderr, "boardsim: %s: %s\n", image_path->c_str(), error.what());
    return EXIT_BAD_IMAGE;
  }

  const boardsim::EndState end = board->run();
  // Console text goes out before the report, which keeps the two in order when both streams share
  // a terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "\n--- boardsim: %s: %s (%llu instructions)\n", boardsim::to_string(end.kind),
               end.message.c_str(), static_cast<unsigned long long>(end.instructions));
  // If the run went on after the hand-off, both register sets are printed: the ones saved then and
  // the final ones. If it ended there, the final set is the hand-off set and is printed once,
  // under that title.
  if (end.hand_off && end.kind != boardsim::EndKind::hand_off) print_registers("hand-off registers", *end.hand_off);
  print_registers(end.kind == boardsim::EndKind::hand_off ? "hand-off registers" : "registers at the end",
                  end.registers);
  return exit_status(end, config.run_kernel);
}

}  // namespace

int main(int argc, char **argv) {
  try {
    // UsageError derives from std::exception, so its handler has to come first.
    return run(argc, argv);
  } catch (const UsageError &error) {
    std::fprintf(stderr, "boardsim: %s\n(boardsim --help shows the options)\n", error.what());
    return EXIT_USAGE;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "boardsim: %s\n", error.what());
    return EXIT_INTERNAL;
  }
}
