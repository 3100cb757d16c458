/*
 * Sorts the blocks a simulated boot runs into phases. phase_counter is built from the loader's
 * layout before the boot: find_startup_steps locates the copy and cache ranges in startup's
 * machine code, and the constructor maps routine addresses to phases. on_block must then see the
 * blocks in the order they run, because left_startup_ and scopes_ remember how far the boot has
 * come and which phase's call is open. Instructions that fit no phase are kept apart, so that a
 * caller can check the sum against the simulator's total.
 */
#include "bench/phases.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>

#include "boot/image_layout.h"

namespace bench {
namespace {

// The routines that begin a phase of boot_main, by base name. Whichever of them the
// compiler kept out of line marks the phase; the first in each list must exist.
struct phase_routines {
  phase kind;
  std::vector<std::string> names;
  std::string prefix;  // every routine whose base name starts with it, too
};
const std::vector<phase_routines> &routines() {
  static const std::vector<phase_routines> table = {
      {phase::header_read, {"read_stream_header", "payload_next_byte"}, ""},
      {phase::decoding, {"decompress_kernel", "lzma_decode_kernel"}, "LzmaDec_"},
      {phase::kernel_cache, {"sync_cache_range"}, ""},
      // console_print is a template, often inlined into its callers, which then call lp_Print.
      {phase::console, {"lp_Print", "console_print", "console_write", "uart_put_char",
                        "format_number"}, ""},
  };
  return table;
}

// Tests no bounds: the caller must make sure that four bytes exist at offset.
uint32_t word_at(const std::vector<uint8_t> &bytes, std::size_t offset) {
  return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
         uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

bool is_branch_or_jump(uint32_t word) {
  const uint32_t op = word >> 26;
  if (op == 0) return (word & 0x3F) == 0x08 || (word & 0x3F) == 0x09;  // jr, jalr
  if (op == 1) return true;                                              // bltz, bgez, bal, ...
  return (op >= 2 && op <= 7) || (op >= 20 && op <= 23);                 // j, jal, beq.., b*l
}
// Bit 15 is the sign of the 16-bit offset: 0x1440FFFC is a bne with offset -4, so it counts as
// backward.
bool is_backward_branch(uint32_t word) {
  const uint32_t op = word >> 26;
  return (op == 4 || op == 5) && (word & 0x8000) != 0;  // beq, bne with a negative offset
}
bool is_cache(uint32_t word) { return (word >> 26) == 0x2F; }
// The mask drops bits 6 to 10, sync's type field, so a sync of any type matches.
bool is_sync(uint32_t word) { return (word & 0xFFFFF83F) == 0x0000000F; }

// Counted in instructions over half-open ranges: [8, 24) and [16, 40) share [16, 24), which gives
// 2.
uint64_t overlap(uint32_t begin, uint32_t end, uint32_t range_begin, uint32_t range_end) {
  const uint32_t low = std::max(begin, range_begin), high = std::min(end, range_end);
  return high > low ? (high - low) / 4 : 0;
}

}  // namespace

const char *to_string(phase p) {
  switch (p) {
    case phase::startup_copy: return "startup: copy to LINK_BASE";
    case phase::startup_cache: return "startup: cache step over the copy";
    case phase::startup_rest: return "startup: the rest";
    case phase::header_read: return "stream header read";
    case phase::decoding: return "decoding";
    case phase::kernel_cache: return "kernel cache step";
    case phase::console: return "console output (all)";
    case phase::boot_main_rest: return "boot_main: the rest";
  }
  return "?";
}

startup_steps find_startup_steps(const loader_layout &layout) {
  const symbol &startup = layout.at("startup");
  const uint32_t offset = startup.value - layout.text.address;
  if (startup.size == 0 || startup.size % 4 != 0 || offset > layout.text.bytes.size() ||
      startup.size > layout.text.bytes.size() - offset)
    throw std::runtime_error("startup's extent is not inside the code");
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < startup.size; i += 4) words.push_back(word_at(layout.text.bytes, offset + i));

  auto shape_error = [](const std::string &what) {
    return std::runtime_error("startup: cannot find " + what);
  };
  const auto first_cache = std::find_if(words.begin(), words.end(), is_cache);
  if (first_cache == words.end()) throw shape_error("its cache step (no cache instruction)");
  const auto sync = std::find_if(first_cache, words.end(), is_sync);
  if (sync == words.end()) throw shape_error("the sync after its cache step");
  // The reverse search starts at the word just before the first cache instruction and goes towards
  // lower addresses.
  const auto copy_branch = std::find_if(std::make_reverse_iterator(first_cache), words.rend(),
                                        is_backward_branch);
  if (copy_branch == words.rend()) throw shape_error("its copy loop");
  const auto before_copy = std::find_if(std::next(copy_branch), words.rend(), is_branch_or_jump);
  if (before_copy == words.rend()) throw shape_error("the test before its copy");

  auto index = [&](auto reverse) { return static_cast<uint32_t>(std::prev(reverse.base()) - words.begin()); };
  startup_steps steps{};
  steps.startup_size = startup.size;
  // With the test's branch at word 10, the loop's at word 20 and the sync at word 30, the copy is
  // [48, 88) and the cache step [88, 124); sync has no delay slot, so only one word is added for
  // it.
  steps.copy_begin = (index(before_copy) + 2) * 4;  // past the branch and its delay slot
  steps.copy_end = (index(copy_branch) + 2) * 4;
  steps.cache_begin = steps.copy_end;
  steps.cache_end = static_cast<uint32_t>(sync - words.begin() + 1) * 4;
  return steps;
}

phase_counter::phase_counter(const loader_layout &layout, std::function<uint32_t()> read_ra)
    : steps_(find_startup_steps(layout)),
      link_base_(layout.text.address),
      code_end_(layout.text.address + static_cast<uint32_t>(layout.text.bytes.size())),
      read_ra_(std::move(read_ra)) {
  // on_block takes offsets into startup from link_base_, so startup has to be the very first code.
  if (link_base_ != LINK_BASE || layout.at("startup").value != LINK_BASE)
    throw std::runtime_error("the loader's code does not begin with startup at LINK_BASE");
  for (const phase_routines &r : routines()) {
    std::set<std::string> found;
    for (const auto &[link_name, s] : layout.symbols) {
      const bool named = std::find(r.names.begin(), r.names.end(), s.base_name) != r.names.end();
      const bool prefixed = !r.prefix.empty() && s.base_name.starts_with(r.prefix);
      if (!s.function || !(named || prefixed)) continue;
      // Two names for one address are fine within a phase, but across phases the block's cost
      // could go to either.
      if (auto [it, fresh] = entries_.emplace(s.value, r.kind); !fresh && it->second != r.kind)
        throw std::runtime_error(link_name + " begins two phases");
      found.insert(s.base_name);
    }
    // Without this test a renamed or inlined routine would let its cost slip unnoticed into
    // another phase.
    if (!found.contains(r.names.front()))
      throw std::runtime_error("the loader has no routine " + r.names.front());
  }
}

// The two ranges meet but never overlap, so the rest cannot go below zero. With the copy at [48,
// 88) and the cache step at [88, 124), 5 instructions from offset 80 split into 2 and 3.
void phase_counter::count_startup(uint32_t offset, uint32_t instructions) {
  const uint32_t end = offset + 4 * instructions;
  const uint64_t copy = overlap(offset, end, steps_.copy_begin, steps_.copy_end);
  const uint64_t cache = overlap(offset, end, steps_.cache_begin, steps_.cache_end);
  counts_[static_cast<std::size_t>(phase::startup_copy)] += copy;
  counts_[static_cast<std::size_t>(phase::startup_cache)] += cache;
  counts_[static_cast<std::size_t>(phase::startup_rest)] += instructions - copy - cache;
}

void phase_counter::on_block(uint32_t address, uint32_t instructions) {
  // startup runs where the image was loaded, until it jumps to boot_main at LINK_BASE; the
  // kernel later runs at the same addresses.
  if (!left_startup_ && address - LOAD_ADDRESS < steps_.startup_size) {
    // Reached only for addresses from LOAD_ADDRESS up: a lower one wraps to a large unsigned
    // difference and fails the test.
    count_startup(address - LOAD_ADDRESS, instructions);
    return;
  }
  if (address < link_base_ || address >= code_end_) {
    (left_startup_ ? after_hand_off_ : unplaced_) += instructions;
    return;
  }
  const uint32_t offset = address - link_base_;
  if (offset < steps_.startup_size) {  // entered at LINK_BASE: startup in place
    count_startup(offset, instructions);
    return;
  }
  left_startup_ = true;
  // The scope is closed before an entry is looked for, so the block returned to can itself open
  // the next phase. As a scope opens only when none is open, one phase's routine called from
  // within another's is counted for the outer phase.
  if (!scopes_.empty() && address == scopes_.back().return_address) scopes_.pop_back();
  if (scopes_.empty())
    if (const auto it = entries_.find(address); it != entries_.end())
      scopes_.push_back({it->second, read_ra_()});
  const phase current = scopes_.empty() ? phase::boot_main_rest : scopes_.back().kind;
  counts_[static_cast<std::size_t>(current)] += instructions;
}

// Leaves out after_hand_off_ and unplaced_, which belong to no phase of the boot.
uint64_t phase_counter::boot_total() const {
  return std::accumulate(counts_.begin(), counts_.end(), uint64_t{0});
}

}  // namespace bench
