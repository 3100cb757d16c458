/*
 * Builds the small images the startup tests boot and works out what memory and cache records a
 * correct relocation leaves behind. Images are made on first request by searching for a kernel
 * size whose compressed stream ends at the wanted alignment, then kept for later callers. The
 * remaining helpers take such an image, its raw bytes or a board's cache events and derive the
 * expected values, or a text naming the mismatch.
 */
#include "startup_images.h"

#include <memory>
#include <sstream>
#include <stdexcept>

namespace system_test {

const char *to_string(image_end end) { return end == image_end::on_line ? "on_line" : "in_line"; }

namespace {

// The two cases are not complements: an end at 0x...14 is a multiple of 4 but not of 32, so it
// satisfies neither.
bool wanted(image_end end, uint64_t image_end_address) {
  return end == image_end::on_line ? image_end_address % CACHE_LINE == 0
                                   : image_end_address % 4 != 0;
}

built_image make_small_image(const scratch_directory &scratch, image_end end) {
  // STREAM_START depends only on the loader's code and strings, not on the stream.
  const uint64_t stream_start = image_test::read_map(DEFAULT_IMAGE_MAP).at("STREAM_START");
  const std::string name = to_string(end);
  // The stream's length is what the compressor makes of the kernel: try kernel sizes
  // until one ends the image where wanted (about one in 32 for a line boundary).
  for (std::size_t size = 3000; size < 3000 + 1000; ++size) {
    const auto stream = compress(scratch.path(), kernel_like_bytes(size, 7),
                                 {"-lc1", "-lp2", "-pb2", "-d16"});
    if (!wanted(end, stream_start + stream.size())) continue;
    const fs::path stream_file = scratch / (name + ".lzma");
    image_test::write_bytes(stream_file, stream);
    built_image image = build_from_stream(scratch / name, stream_file);
    // The size was chosen by adding the stream's length to the default image's STREAM_START, so a
    // different start here would put the end at an unchecked alignment.
    if (image["STREAM_START"] != stream_start)
      throw std::runtime_error("STREAM_START moved with the stream's length");
    return image;
  }
  throw std::runtime_error(std::string("no small kernel gives an image end ") + name);
}

}  // namespace

const built_image &small_image(image_end end) {
  static const scratch_directory scratch;
  static std::unique_ptr<built_image> images[2];
  auto &image = images[end == image_end::on_line ? 0 : 1];
  if (!image) image = std::make_unique<built_image>(make_small_image(scratch, end));
  return *image;
}

uint32_t copy_loop_offset(const std::vector<uint8_t> &raw) {
  for (uint32_t offset = 0; offset + 4 <= raw.size() && offset < 1024; offset += 4) {
    const uint32_t word = image_test::be32(raw, offset);
    const uint32_t opcode = word >> 26;
    const auto displacement = static_cast<int16_t>(word & 0xFFFF);
    // The displacement counts words from the instruction after the branch: a branch at offset 64
    // with displacement -4 gives 64 + 4 - 16 = 52.
    if ((opcode == 4 || opcode == 5) && displacement < 0)  // beq/bne backwards
      return static_cast<uint32_t>(static_cast<int64_t>(offset) + 4 + 4 * displacement);
  }
  throw std::runtime_error("no backward branch in startup");
}

std::vector<uint8_t> gap_source_pattern(const built_image &image, uint32_t loaded) {
  const uint32_t length = image["IMAGE_END"] - LINK_BASE;
  const uint32_t gap = image["BSS_START"] - image["IMAGE_END"];
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < gap; ++i)
    bytes.push_back(boardsim::Board::pattern_byte(((loaded + length) & KSEG_MASK) + i));
  return bytes;
}

std::string check_span_sync(const std::vector<boardsim::CacheEvent> &events,
                            uint32_t bss_start) {
  if (events.empty()) return "no cache event";
  const auto &last = events.back();
  if (last.kind != boardsim::CacheEvent::Kind::sync) {
    std::ostringstream problem;
    problem << std::hex << "the last event is op 0x" << last.op << " at 0x" << last.address
            << ", not a sync";
    return problem.str();
  }
  // The final sync is split off so that only line operations are left to pair; the last line
  // starts 32 bytes below bss_start.
  const std::vector<boardsim::CacheEvent> lines(events.begin(), events.end() - 1);
  return check_line_pairs(lines, LINK_BASE, bss_start - CACHE_LINE);
}

std::vector<boardsim::CacheEvent> loaded_image_events(const boardsim::Board &board) {
  std::vector<boardsim::CacheEvent> events;
  // Selects by where the instruction ran, not by the address it acted on, since startup's own
  // operations target lines from LINK_BASE up.
  for (const auto &event : board.cache_events())
    if (event.pc < LINK_BASE) events.push_back(event);
  return events;
}

}  // namespace system_test
