#pragma once
// Splits a boot's instruction count into its phases, block by block, from the addresses
// of the loader's own code.
//
// startup's steps are address ranges inside startup (it runs at LOAD_ADDRESS): a block's
// instructions are the words from its address on, so a block that runs over a boundary is
// split exactly. The steps of boot_main are the dynamic extents of calls: from the first
// instruction of a phase's routine until control comes back to the return address it was
// entered with, whatever it calls in between (the decoder's helpers, memset, the console's
// layers). What runs in boot_main outside those calls is "the rest of boot_main".

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/loader_layout.h"

namespace bench {

enum class phase {
  startup_copy,
  startup_cache,
  startup_rest,
  header_read,
  decoding,
  kernel_cache,
  console,
  boot_main_rest,
};
inline constexpr std::size_t PHASE_COUNT = 8;
const char *to_string(phase p);

// startup's copy (with its set-up) and its cache step (with its set-up and the sync), as
// offsets from startup's first instruction, end exclusive.
struct startup_steps {
  uint32_t startup_size;
  uint32_t copy_begin, copy_end;
  uint32_t cache_begin, cache_end;
};
// Finds them in startup's instructions: the cache step runs from just after the copy loop's
// backward branch through the first sync after the first cache instruction; the copy runs
// from just after the branch before it (the "nothing to move" test). Throws if startup does
// not have that shape.
startup_steps find_startup_steps(const loader_layout &layout);

class phase_counter {
 public:
  // read_ra gives ra as the block starts; it is called only at a phase's entry.
  phase_counter(const loader_layout &layout, std::function<uint32_t()> read_ra);

  void on_block(uint32_t address, uint32_t instructions);

  uint64_t operator[](phase p) const { return counts_[static_cast<std::size_t>(p)]; }
  uint64_t boot_total() const;          // every phase
  uint64_t after_hand_off() const { return after_hand_off_; }  // the kernel's, not the boot's
  // Ran before boot_main outside startup: nothing should; the figures are void if any did.
  uint64_t unplaced() const { return unplaced_; }

 private:
  void count_startup(uint32_t offset, uint32_t instructions);

  struct scope {
    phase kind;
    uint32_t return_address;
  };
  startup_steps steps_;
  uint32_t link_base_, code_end_;
  std::map<uint32_t, phase> entries_;  // routine address -> the phase it begins
  std::vector<scope> scopes_;
  bool left_startup_ = false;
  std::array<uint64_t, PHASE_COUNT> counts_{};
  uint64_t after_hand_off_ = 0;
  uint64_t unplaced_ = 0;
  std::function<uint32_t()> read_ra_;
};

}  // namespace bench
