/*
 * Compares a board's RAM after a boot with its earlier contents or with the expected kernel,
 * rewrites a stream's size field and filters recorded cache operations. Nothing is kept between
 * calls: the board is only read, and the stream is edited as a copy, so a test can reuse both.
 */
#include "flow_support.h"

#include <sstream>
#include <stdexcept>

namespace system_test::flow {

std::string changed_since_load(const boardsim::Board &board, const std::vector<uint8_t> &loaded,
                               uint32_t from, uint32_t to) {
  // Without this check to - from would wrap round to a huge unsigned length.
  if (to < from) throw std::invalid_argument("changed_since_load: range ends before it starts");
  const std::vector<uint8_t> now = board.read_memory(LOAD_ADDRESS + from, to - from);
  for (uint32_t offset = from; offset < to; ++offset) {
    const uint32_t address = LOAD_ADDRESS + offset;
    // The mask turns the KSEG0 address into a physical one: 0x80060000 becomes 0x00060000.
    const uint8_t before = offset < loaded.size() ? loaded[offset]
                                                  : boardsim::Board::pattern_byte(address & 0x1FFFFFFF);
    const uint8_t after = now[offset - from];
    if (after != before) {
      std::ostringstream problem;
      problem << std::hex << "byte at 0x" << address << " is 0x" << unsigned{after}
              << ", was 0x" << unsigned{before}
              << (offset < loaded.size() ? " (loaded image)" : " (never written)");
      return problem.str();
    }
  }
  return "";
}

std::size_t produced_prefix(const boardsim::Board &board, const std::vector<uint8_t> &kernel) {
  const std::vector<uint8_t> now = board.read_memory(LOAD_ADDRESS, kernel.size());
  // A byte the loader never wrote also counts if it happens to equal the kernel's.
  std::size_t count = 0;
  while (count < kernel.size() && now[count] == kernel[count]) ++count;
  return count;
}

std::vector<uint8_t> with_decoded_size(std::vector<uint8_t> stream, uint64_t size) {
  if (stream.size() < STREAM_HEADER_SIZE) throw std::invalid_argument("stream shorter than a header");
  // Little-endian from offset 5: 16384 (0x4000) puts 0x00 at 5, 0x40 at 6 and zeros up to 12.
  for (int byte = 0; byte < 8; ++byte) stream[5 + byte] = static_cast<uint8_t>(size >> 8 * byte);
  return stream;
}

std::vector<boardsim::CacheEvent> cache_events_from_link_base(const boardsim::Board &board) {
  std::vector<boardsim::CacheEvent> events;
  for (const auto &event : board.cache_events())
    if (event.kind == boardsim::CacheEvent::Kind::cache && event.pc >= LINK_BASE)
      events.push_back(event);
  return events;
}

}  // namespace system_test::flow
