#pragma once
// Helpers of the boot-flow system tests: the failure transcripts, and what RAM held before
// the loader ran, to tell bytes the loader wrote from bytes it left alone.

#include <cstdint>
#include <string>
#include <vector>

#include "../boot_support.h"

namespace system_test::flow {

inline constexpr uint32_t STREAM_HEADER_SIZE = 13;
inline constexpr uint32_t KERNEL_SIZE_MAX = LINK_BASE - LOAD_ADDRESS;

// The halt message on the wire.
inline const std::string HALTED = "\n\rSystem halted!\n\r";

// Banner, the message, the halt: a header refused before anything is decoded.
inline std::string refusal_transcript(const std::string &message) {
  return BANNER + message + HALTED;
}

inline std::string data_error_transcript() {
  return BANNER + "Decompressing kernel... failed, data error!\n\r" + HALTED;
}

// Boots of small kernels take a few million instructions; a loader that runs away is
// stopped after this many rather than after the default budget.
inline boardsim::Config small_boot(boardsim::Config config = {}) {
  config.budget = 200'000'000;
  return config;
}

// The probability workspace's size for these literal bits, in bytes.
inline uint32_t workspace_bytes(unsigned lc, unsigned lp) {
  return 4 * (1846 + (768u << (lc + lp)));
}

// Checks that RAM from LOAD_ADDRESS + `from` up to LOAD_ADDRESS + `to` still holds what the
// previous stage left there: the loaded image's bytes, and past them the never-written
// pattern. Returns a description of the first changed byte, or "".
std::string changed_since_load(const boardsim::Board &board, const std::vector<uint8_t> &loaded,
                               uint32_t from, uint32_t to);

// The bytes of `kernel` that RAM at LOAD_ADDRESS agrees with, counted from the first.
std::size_t produced_prefix(const boardsim::Board &board, const std::vector<uint8_t> &kernel);

// The stream with its 64-bit decoded-size field replaced.
std::vector<uint8_t> with_decoded_size(std::vector<uint8_t> stream, uint64_t size);

// Every cache operation that the relocated loader issued (PC at or above LINK_BASE),
// wherever it pointed.
std::vector<boardsim::CacheEvent> cache_events_from_link_base(const boardsim::Board &board);

}  // namespace system_test::flow
