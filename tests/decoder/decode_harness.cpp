/*
 * Each run gets fresh blocks filled with known patterns, makes one call to the kernel, and then
 * reads the patterns back to tell what was written and where. Nothing is shared between runs, and
 * the outcome owns a copy of the output, so it outlives the blocks.
 */
#include "decode_harness.h"

#include <algorithm>
#include <memory>

#include "../../boot/boot.h"

namespace test {

decode_outcome run_decoder(const std::vector<uint8_t> &coded, size_t input_length,
                           uint32_t output_limit, const decode_setup &setup) {
  // Exactly input_length bytes: one byte more read is a heap overflow.
  std::unique_ptr<uint8_t[]> input(new uint8_t[input_length]);
  // The caller keeps input_length within coded.size(); copy_n does not check it.
  std::copy_n(coded.begin(), input_length, input.get());

  std::unique_ptr<uint8_t[]> output(new uint8_t[output_limit + 1]);
  std::fill_n(output.get(), output_limit, OUTPUT_FILL);
  output[output_limit] = OUTPUT_CANARY;

  // For lc = lp = 0 this is 2614 counters, so the workspace takes 2678 words with its guard.
  const uint32_t count = lzma_probability_count(setup.lc, setup.lp);
  std::unique_ptr<uint32_t[]> workspace(new uint32_t[count + WORKSPACE_GUARD_WORDS]);
  std::fill_n(workspace.get(), count + WORKSPACE_GUARD_WORDS, WORKSPACE_FILL);

  const lzma_decoder_state state = {setup.lc, setup.lp, setup.pb, workspace.get()};
  decode_outcome outcome;
  outcome.success = lzma_decode_kernel(&state, input.get(), static_cast<uint32_t>(input_length),
                                       output.get(), output_limit);
  outcome.output.assign(output.get(), output.get() + output_limit);
  outcome.canary_intact = output[output_limit] == OUTPUT_CANARY;
  outcome.guard_intact = std::all_of(workspace.get() + count,
                                     workspace.get() + count + WORKSPACE_GUARD_WORDS,
                                     [](uint32_t word) { return word == WORKSPACE_FILL; });
  // WORKSPACE_FILL is above 0x800, so a counter that was never set fails this test.
  outcome.counters_initialised = std::all_of(workspace.get(), workspace.get() + count,
                                             [](uint32_t word) { return word > 0 && word < 0x800; });
  return outcome;
}

}  // namespace test
