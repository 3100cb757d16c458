// Damaged images, from a fixed seed: bit flips and overwritten bytes in the coded data,
// damaged header fields and streams cut short. Every variant must end in a hand-off or in a
// halt after the message its header calls for, under the write fence (whose kernel region
// and workspace follow the damaged header), never in a fault, a budget or a silent halt.
// LZMA carries no checksum, so a hand-off of a damaged kernel is allowed; it is counted.
//
// CI runs the first 200 variants; CORRUPTION_VARIANTS=N runs the first N (the same ones).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "tests/system/boot_support.h"

namespace system_test {
namespace {

// Damages working loader images in reproducible ways, boots each one on the simulated board and
// compares the ending with a prediction. The suite's set-up compresses two kernels and builds an
// image from each; make_variant() copies one of them and spoils it, with choices drawn from a
// generator seeded by the variant's index. header_verdict() then works out from the same damaged
// bytes whether the loader should refuse the header or start decoding. The test loop combines that
// verdict with the end state, the console text and, after a hand-off, the kernel in memory, and
// tallies the outcomes.
constexpr uint32_t SEED = 0x5EED0001;
constexpr unsigned CI_VARIANTS = 200;
// One properties byte, four of dictionary size and eight of kernel size; the coded data starts
// after them.
constexpr uint32_t HEADER = 13;
// 0x017A0000 bytes: a kernel of this size at LOAD_ADDRESS ends exactly where the loader begins.
constexpr uint32_t KERNEL_SIZE_MAX = LINK_BASE - LOAD_ADDRESS;

const char *const PROPERTIES_HALT = "Incorrect LZMA stream properties!\n\r\n\rSystem halted!\n\r";
const char *const SIZE_HALT = "Incorrect kernel size!\n\r\n\rSystem halted!\n\r";
// Unlike the two header refusals, this one comes after decoding was announced, so it carries that
// text too.
const char *const DATA_ERROR_HALT = "Decompressing kernel... failed, data error!\n\r\n\rSystem halted!\n\r";

enum class damage { bit_flips, byte_overwrites, properties, size_low, size_high, dictionary, cut_short };
const char *name(damage kind) {
  switch (kind) {
    case damage::bit_flips: return "bit flips in the coded data";
    case damage::byte_overwrites: return "bytes overwritten in the coded data";
    case damage::properties: return "properties byte";
    case damage::size_low: return "size, low half";
    case damage::size_high: return "size, high half";
    case damage::dictionary: return "dictionary size";
    case damage::cut_short: return "stream cut short";
  }
  return "?";
}

// The images the variants start from: the SDK encoder's defaults without an end marker, and
// the reference image's properties with one.
struct base_image {
  std::string what;
  std::vector<uint8_t> kernel, stream;
  built_image image;
};

// The LZMA header is little-endian though the CPU is big-endian: 00 C0 00 00 reads as 0xC000, 48
// KiB.
uint32_t le32(const std::vector<uint8_t> &bytes, std::size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}
void put_le32(std::vector<uint8_t> &bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// The loader's answer to a header, before any decoding. A properties byte is refused from
// 225 up, and below that if its workspace would end past the image's RAM_END.
enum class verdict { properties, size, decode };
// Properties are judged before size, so a header bad in both is expected to stop with the
// properties message.
verdict header_verdict(const std::vector<uint8_t> &raw, const built_image &image) {
  const uint32_t stream_offset = image.stream_offset();
  const uint32_t properties = raw[stream_offset];
  if (properties >= 225) return verdict::properties;
  // The byte is (pb * 5 + lp) * 9 + lc. 109, for instance, gives lc = 109 % 9 = 1 and lp = 19 / 9
  // = 2.
  const uint32_t lc = properties % 9, lp = properties % 45 / 9;
  // The workspace is counted from STACK_TOP at 4 bytes per entry: lc 3 lp 0 needs 4 * (1846 +
  // 6144) = 31960 bytes. The sum is 64-bit so that a large one cannot wrap below RAM_END; ending
  // exactly there is accepted.
  if (uint64_t{image["STACK_TOP"]} + 4 * (1846 + (uint64_t{768} << (lc + lp))) > image["RAM_END"])
    return verdict::properties;
  const uint32_t low = le32(raw, stream_offset + 5), high = le32(raw, stream_offset + 9);
  if (high != 0 || low == 0 || low > KERNEL_SIZE_MAX) return verdict::size;
  return verdict::decode;
}

class Corruption : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = new scratch_directory;
    bases = new std::vector<base_image>;
    auto add = [](std::string what, std::vector<uint8_t> kernel, std::vector<std::string> options, bool end_marker) {
      const fs::path dir = *scratch / ("base " + std::to_string(bases->size()));
      fs::create_directories(dir);
      std::vector<uint8_t> stream = compress(dir, kernel, options, end_marker);
      // The encoder marks a stream with an end marker as of unknown size; the loader wants it.
      if (end_marker) {
        put_le32(stream, 5, static_cast<uint32_t>(kernel.size()));
        put_le32(stream, 9, 0);
      }
      // Written after the size is patched in, because the image is built from this file.
      image_test::write_bytes(dir / "stream.lzma", stream);
      built_image image = build_from_stream(dir / "image", dir / "stream.lzma");
      bases->push_back({std::move(what), std::move(kernel), std::move(stream), std::move(image)});
    };
    add("48 KiB, lc 3 lp 0 pb 2, no end marker", kernel_like_bytes(48 * 1024, 7), {}, false);
    // 20483 bytes: a size that is not a multiple of four makes the kernel end inside a word.
    add("20 KiB, lc 1 lp 2 pb 2, end marker", kernel_like_bytes(20 * 1024 + 3, 11), {"-lc1", "-lp2", "-pb2"}, true);
  }
  static void TearDownTestSuite() {
    delete bases;
    delete scratch;
  }
  static inline scratch_directory *scratch = nullptr;
  static inline std::vector<base_image> *bases = nullptr;
};

struct variant {
  damage kind;
  // Points into the fixture's vector, which must not grow while variants exist.
  const base_image *base;
  std::string description;
  std::vector<uint8_t> raw;
  built_image image;  // the base's, or the rebuilt one for a cut-short stream
};

// Variant `index` depends on the seed and its index alone, so any run reproduces it.
variant make_variant(unsigned index, const std::vector<base_image> &bases, const fs::path &scratch) {
  std::mt19937 rng(SEED + index);
  // A plain remainder keeps the draws the same across standard libraries: mt19937's sequence is
  // fixed by the standard, the distributions' results are not. n must not be 0. Adding or
  // reordering draws changes what the later ones yield.
  const auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Repeats act as weights: of twelve entries, the two kinds of coded-data damage have three each
  // and size_low has two.
  static const damage weighted[] = {damage::bit_flips,      damage::bit_flips,  damage::bit_flips,
                                    damage::byte_overwrites, damage::byte_overwrites, damage::byte_overwrites,
                                    damage::properties,     damage::size_low,   damage::size_low,
                                    damage::size_high,      damage::dictionary, damage::cut_short};
  // Braces fix the order of evaluation: the kind is drawn first, then the base.
  variant v{weighted[below(std::size(weighted))], &bases[below(static_cast<uint32_t>(bases.size()))], {}, {}, {}};
  v.image = v.base->image;
  v.raw = v.image.raw;
  const uint32_t at = v.image.stream_offset();
  const uint32_t length = static_cast<uint32_t>(v.base->stream.size());
  const uint32_t kernel = static_cast<uint32_t>(v.base->kernel.size());
  std::ostringstream d;
  d << "variant " << index << " (" << v.base->what << "): " << name(v.kind) << ":";

  switch (v.kind) {
    case damage::bit_flips:
      // One to three flips. Two on the same bit cancel out, which can leave the kernel intact and
      // is no failure.
      for (uint32_t n = 1 + below(3); n-- > 0;) {
        const uint32_t offset = HEADER + below(length - HEADER), bit = below(8);
        v.raw[at + offset] ^= static_cast<uint8_t>(1u << bit);
        d << " stream byte " << offset << " bit " << bit;
      }
      break;
    case damage::byte_overwrites:
      for (uint32_t n = 1 + below(3); n-- > 0;) {
        const uint32_t offset = HEADER + below(length - HEADER);
        // One time in four a run of up to 32 bytes, cut at the stream's end: with 10 bytes left, a
        // draw of 20 becomes 10.
        const uint32_t run = below(4) == 0 ? std::min(1 + below(32), length - offset) : 1;
        const uint32_t choice = below(4);
        const uint8_t value = choice == 0 ? 0x00 : choice == 1 ? 0xFF : static_cast<uint8_t>(rng());
        for (uint32_t i = 0; i < run; ++i) v.raw[at + offset + i] = value;
        d << " " << run << " x " << hex(value) << " at stream byte " << offset;
      }
      break;
    case damage::properties: {
      // A third of them lc 8 lp 4, whose 12 MiB workspace passes the default 32 MiB of RAM.
      const uint32_t choice = below(3);
      // Either 225 to 255, refused outright; or 44, 89, 134, 179 or 224, which are lc 8 lp 4 with
      // pb 0 to 4; or a value below 225, which may be the original one.
      const uint8_t value = static_cast<uint8_t>(choice == 0   ? 225 + below(31)
                                                 : choice == 1 ? 8 + 4 * 9 + 45 * below(5)
                                                               : below(225));
      v.raw[at] = value;
      d << " " << hex(value);
      break;
    }
    case damage::size_low: {
      // The draws in the menu happen whether or not their entry is picked. The entries surround
      // the limits: 0 and KERNEL_SIZE_MAX + 1 are refused for their size, 1 and KERNEL_SIZE_MAX go
      // on to decoding.
      const uint32_t menu[] = {0, 1, kernel - 1, kernel + 1, 1 + below(2 * kernel), 1 + below(kernel / 64),
                               KERNEL_SIZE_MAX, KERNEL_SIZE_MAX + 1, 0xFFFFFFFF, static_cast<uint32_t>(rng())};
      const uint32_t value = menu[below(std::size(menu))];
      put_le32(v.raw, at + 5, value);
      d << " " << hex(value);
      break;
    }
    case damage::size_high: {
      // None of these can be 0 (the last is 1 to 0xFFFFFFFE), so header_verdict() refuses the size
      // whatever the low half holds.
      const uint32_t menu[] = {1, 0x80000000, 0xFFFFFFFF, 1 + below(0xFFFFFFFE)};
      const uint32_t value = menu[below(std::size(menu))];
      put_le32(v.raw, at + 9, value);
      d << " " << hex(value);
      break;
    }
    case damage::dictionary: {
      const uint32_t menu[] = {0, 0xFFFFFFFF, static_cast<uint32_t>(rng())};
      const uint32_t value = menu[below(std::size(menu))];
      put_le32(v.raw, at + 1, value);
      d << " " << hex(value);
      break;
    }
    case damage::cut_short: {
      // Half of them lose only their last few bytes, where the decoder's last reads lie.
      const uint32_t cut = below(2) == 0 ? 1 + below(8) : 1 + below(length - HEADER);
      // cut is at most length - HEADER, so the 13 header bytes survive the shortening.
      const std::vector<uint8_t> stream(v.base->stream.begin(), v.base->stream.end() - cut);
      const fs::path dir = scratch / "cut";
      fs::create_directories(dir);
      image_test::write_bytes(dir / "stream.lzma", stream);
      // Rebuilt so that the image's layout matches the shorter stream. Later cuts reuse the
      // directory, but raw and map are already in memory.
      v.image = build_from_stream(dir / "image", dir / "stream.lzma");
      v.raw = v.image.raw;
      d << " " << stream.size() << " of " << length << " bytes";
      break;
    }
  }
  v.description = d.str();
  return v;
}

unsigned variant_count() {
  const char *text = std::getenv("CORRUPTION_VARIANTS");
  if (text == nullptr || *text == '\0') return CI_VARIANTS;
  char *end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // Catches trailing text as in 12x, zero, and a minus sign, which strtoul would accept and wrap;
  // an overflowing number comes back as ULONG_MAX and fails the upper limit.
  if (*end != '\0' || value == 0 || value > 1'000'000 || text[0] == '-')
    throw std::invalid_argument(std::string("CORRUPTION_VARIANTS must be a number of variants from 1 to 1000000, not '") +
                                text + "'");
  return static_cast<unsigned>(value);
}

TEST_F(Corruption, EveryVariantHandsOffOrHaltsWithItsMessage) {
  unsigned count = 0;
  ASSERT_NO_THROW(count = variant_count());
  std::map<std::string, unsigned> ends;
  std::map<std::string, std::map<std::string, unsigned>> ends_by_damage;
  unsigned failures = 0;

  for (unsigned index = 0; index < count; ++index) {
    const variant v = make_variant(index, *bases, scratch->path());
    boardsim::Config config;
    config.fence = fence_for(v.image, v.raw);
    const auto boot = boot_raw(v.raw, config);
    const std::string &console = boot.board->console();
    const verdict expected = header_verdict(v.raw, v.image);

    std::string end, problem;
    if (boot.end.kind == boardsim::EndKind::hand_off) {
      const uint32_t size = le32(v.raw, v.image.stream_offset() + 5);
      const auto &kernel = v.base->kernel;
      // The size is compared first, so memory is read only when the whole kernel could be there.
      const bool intact = size == kernel.size() && boot.board->read_memory(LOAD_ADDRESS, kernel.size()) == kernel;
      end = intact ? "hand-off, kernel intact" : "hand-off, kernel damaged or resized";
      // A damaged kernel is accepted here unless the dictionary size was the thing changed.
      if (expected != verdict::decode) problem = "handed off a header the loader must refuse";
      else if (console != good_boot_transcript()) problem = "hand-off with the wrong transcript";
      else if (v.kind == damage::dictionary && !intact) problem = "the dictionary size changed the kernel";
    } else if (boot.end.kind == boardsim::EndKind::halt) {
      const std::string wanted = BANNER + (expected == verdict::properties ? PROPERTIES_HALT
                                           : expected == verdict::size     ? SIZE_HALT
                                                                           : DATA_ERROR_HALT);
      end = expected == verdict::properties ? "halt: Incorrect LZMA stream properties!"
            : expected == verdict::size     ? "halt: Incorrect kernel size!"
                                            : "halt: failed, data error!";
      if (console != wanted) {
        end = "halt without the right message";
        problem = "halted without the message its header calls for";
      }
      // header_verdict() does not look at that field, so a halt is wrong even with a fitting
      // message; this replaces an earlier problem text.
      if (v.kind == damage::dictionary) problem = "the dictionary size stopped the boot";
    } else {
      end = std::string(boardsim::to_string(boot.end.kind));
      problem = "ended in " + end + ": " + boot.end.message;
    }
    ++ends[end];
    ++ends_by_damage[name(v.kind)][end];
    // Failures beyond the twentieth are still counted, but not printed one by one.
    if (!problem.empty() && ++failures <= 20)
      ADD_FAILURE() << v.description << "\n  " << problem << "\n  end: " << boardsim::to_string(boot.end.kind)
                    << ": " << boot.end.message << "\n  console: " << ::testing::PrintToString(console);
  }

  std::ostringstream report;
  report << "corruption campaign: " << count << " variants from seed " << hex(SEED) << "\n";
  for (const auto &[end, n] : ends) report << "  " << std::left << std::setw(40) << end << std::right << std::setw(7) << n << "\n";
  report << "by damage:\n";
  for (const auto &[kind, by_end] : ends_by_damage) {
    report << "  " << kind << ":";
    for (const auto &[end, n] : by_end) report << "  " << end << " " << n << ";";
    report << "\n";
  }
  std::cout << report.str();
  RecordProperty("variants", static_cast<int>(count));
  for (const auto &[end, n] : ends) RecordProperty(end, static_cast<int>(n));
  EXPECT_EQ(failures, 0u) << failures << " of " << count << " variants went wrong\n" << report.str();
}

}  // namespace
}  // namespace system_test
