// loader-image: builds the boot image for a kernel. See usage() for the options.
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "build_image.h"
#include "image_error.h"
#include "text.h"
#include "tool_defaults.h"

namespace {

using image::image_error;

// The ranges and defaults given here are plain text; the ranges repeat the limits passed to
// parse_number, so change both together.
constexpr const char *USAGE = R"(usage: loader-image (--kernel FILE | --stream FILE) --out DIR [options]

Compresses the kernel, links it behind the loader and writes DIR/loader.elf (the image in
its ELF container, loaded at 0x80060000), DIR/loader.bin (the raw image) and DIR/loader.map
(its addresses, one "NAME 0xVALUE" line each).

  --kernel FILE       the kernel: raw bytes entered at their first byte, 1 to 24772608 bytes
  --stream FILE       link this LZMA-alone stream as is instead of compressing a kernel
  --out DIR           output directory (created if missing)
  --lc N              literal context bits, 0 to 8 (default 1)
  --lp N              literal position bits, 0 to 4 (default 2)
  --pb N              position bits, 0 to 4 (default 2)
  --dict-size BYTES   compressor dictionary, a power of two from 4096 to 1 GiB (default 8 MiB)
  --ram-size BYTES    the board's RAM from physical 0, at most 512 MiB (default 32 MiB)
  --compressor PATH   LZMA-alone encoder run as: PATH e IN OUT -lcN -lpN -pbN -dN
  --ld PATH           cross linker
  --objcopy PATH      cross objcopy
  --loader-object PATH  the loader's partially linked code and strings
  --linker-script PATH  the loader's link layout
  --help              this text
Numbers may be decimal or 0x-prefixed hexadecimal.
)";

// A type of its own lets main tell a wrong command line from a failed build.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Accepts a number only if the whole text is one: "12k" stops at the k, and a sign, a space or a
// value beyond 64 bits is refused too. Both limits are inclusive. "0x1000" loses its prefix and is
// read in base 16 as 4096.
uint64_t parse_number(const std::string &option, std::string_view text, uint64_t low,
                      uint64_t high) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    throw usage_error(option + ": not a number: " + std::string(text));
  if (value < low || value > high)
    throw usage_error(option + ": " + std::to_string(value) + " is outside " +
                      std::to_string(low) + " to " + std::to_string(high));
  return value;
}

// Finds the first power of two that is not below the value, then demands equality: 4096 gives 12,
// while 5000 stops at 13 (8192) and is refused. The value must not exceed 2^63, or the shift would
// reach the width of the type; the caller's range of up to 1 GiB keeps it well below.
unsigned log2_exact(const std::string &option, uint64_t value) {
  unsigned exponent = 0;
  while ((uint64_t{1} << exponent) < value) ++exponent;
  if ((uint64_t{1} << exponent) != value)
    throw usage_error(option + ": " + std::to_string(value) + " is not a power of two");
  return exponent;
}

// Takes options in pairs of name and value, a later one replacing an earlier one of the same name.
// When help is set, the return comes before the final checks, so the caller must look at help
// before using the options.
image::build_options parse(int argc, char **argv, bool &help) {
  image::build_options options;
  options.compressor = image::defaults::COMPRESSOR;
  options.linker = image::defaults::LINKER;
  options.objcopy = image::defaults::OBJCOPY;
  options.loader_object = image::defaults::LOADER_OBJECT;
  options.linker_script = image::defaults::LINKER_SCRIPT;
  bool have_out = false;
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    if (option == "--help" || option == "-h") {
      help = true;
      return options;
    }
    if (index + 1 >= argc) throw usage_error(option + ": unknown option or missing value");
    // The next argument is taken as the value whatever it looks like, so "--out --help" names a
    // directory called --help.
    const std::string value = argv[++index];
    if (option == "--kernel") {
      options.kernel = value;
    } else if (option == "--stream") {
      options.stream = value;
    } else if (option == "--out") {
      options.out = value;
      have_out = true;
    } else if (option == "--lc") {
      options.lc = static_cast<unsigned>(parse_number(option, value, 0, 8));
    } else if (option == "--lp") {
      options.lp = static_cast<unsigned>(parse_number(option, value, 0, 4));
    } else if (option == "--pb") {
      options.pb = static_cast<unsigned>(parse_number(option, value, 0, 4));
    } else if (option == "--dict-size") {
      options.dictionary_log2 = log2_exact(option, parse_number(option, value, 1 << 12, 1 << 30));
    } else if (option == "--ram-size") {
      options.ram_size = parse_number(option, value, 1, 0x20000000);
    } else if (option == "--compressor") {
      options.compressor = value;
    } else if (option == "--ld") {
      options.linker = value;
    } else if (option == "--objcopy") {
      options.objcopy = value;
    } else if (option == "--loader-object") {
      options.loader_object = value;
    } else if (option == "--linker-script") {
      options.linker_script = value;
    } else {
      throw usage_error(option + ": unknown option");
    }
    if (value.empty()) throw usage_error(option + ": empty value");
  }
  // Equal means that both were given or neither.
  if (options.kernel.has_value() == options.stream.has_value())
    throw usage_error("give exactly one of --kernel and --stream");
  if (!have_out) throw usage_error("--out is required");
  return options;
}

}  // namespace

int main(int argc, char **argv) {
  // usage_error must be caught before std::exception, its base, or a wrong command line would exit
  // with 1 instead of 2.
  try {
    bool help = false;
    const image::build_options options = parse(argc, argv, help);
    if (help) {
      std::fputs(USAGE, stdout);
      return 0;
    }
    const image::build_result result = image::build_image(options);
    // The temporary path lives until the call ends, so its c_str() stays valid while printf reads
    // it.
    std::printf("loader-image: %s: image %u bytes, kernel %u bytes\n",
                (options.out / image::IMAGE_ELF).c_str(), result.image_length,
                result.kernel_size);
    return 0;
  } catch (const usage_error &error) {
    std::fprintf(stderr, "loader-image: %s\n(see loader-image --help)\n", error.what());
    return 2;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "loader-image: error: %s\n", error.what());
    return 1;
  }
}
