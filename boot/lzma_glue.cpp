// The only file that knows the LZMA SDK: one call of its decoder, in place, with no
// allocator. The SDK stays untouched; this maps the loader's record and results onto it.

// The workspace holds 32-bit counters, and LzmaDec.c is built with -D_LZMA_PROB32: the
// decoder record must have the same layout here, whatever this file's flags are.
#ifndef _LZMA_PROB32
#define _LZMA_PROB32
#endif
#include "LzmaDec.h"
#include "boot.h"
#include "image_layout.h"

static_assert(sizeof(CLzmaProb) == sizeof(uint32_t));

namespace {

// The decoder checks distances against the bytes produced until processedPos reaches
// dicSize; from then on against dicSize. With 0xFFFFFFFF that never happens for any
// output up to KERNEL_SIZE_MAX, and dicSize - processedPos never wraps: the whole output
// is the window, whatever the header says.
constexpr UInt32 DICTIONARY_NEVER_FULL = 0xFFFFFFFF;
static_assert(KERNEL_SIZE_MAX < DICTIONARY_NEVER_FULL - 273,
              "the longest match past the output limit must not reach dicSize");

}  // namespace

bool lzma_decode_kernel(const lzma_decoder_state *state, const uint8_t *input,
                        uint32_t input_length, uint8_t *output, uint32_t output_limit) {
  CLzmaDec decoder{};
  decoder.prop.lc = state->lc;
  decoder.prop.lp = state->lp;
  decoder.prop.pb = state->pb;
  decoder.prop.dicSize = DICTIONARY_NEVER_FULL;
  decoder.probs = state->probabilities;
  decoder.numProbs = lzma_probability_count(state->lc, state->lp);
  decoder.dic = output;
  decoder.dicBufSize = output_limit;
  LzmaDec_Init(&decoder);

  SizeT consumed = input_length;
  ELzmaStatus status;
  // One call with all of the input. The SDK is stricter than a plain range decoder in two
  // places, and both stay data errors: the first coded byte must be 0, and the code must
  // be 0 once an end marker has been decoded.
  if (LzmaDec_DecodeToDic(&decoder, output_limit, input, &consumed, LZMA_FINISH_ANY, &status) !=
      SZ_OK)
    return false;

  switch (status) {
    case LZMA_STATUS_FINISHED_WITH_MARK:           // end marker, possibly before the limit
    case LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK:  // output full
    case LZMA_STATUS_NOT_FINISHED:                 // output full, maybe inside a match
      return true;
    case LZMA_STATUS_NEEDS_MORE_INPUT:  // input used up first, closing byte included
    case LZMA_STATUS_NOT_SPECIFIED:
      break;
  }
  return false;
}
