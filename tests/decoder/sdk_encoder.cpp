/*
 * Compresses test input with the LZMA SDK's encoder and generates reproducible sample data to feed
 * it. The encoder returns the coded bytes without a header, so the caller must keep the settings
 * to decode them. Both generators seed their own engine on each call, so equal size and seed give
 * equal bytes.
 */
#include "sdk_encoder.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "LzmaEnc.h"

namespace test {
namespace {

void *allocate(void *, size_t size) { return std::malloc(size); }
void release(void *, void *address) { std::free(address); }
ISzAlloc heap_allocator = {allocate, release};

}  // namespace

std::vector<uint8_t> sdk_encode(const std::vector<uint8_t> &data, const encoder_settings &settings) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = settings.level;
  props.dictSize = settings.dictionary_size;
  props.lc = static_cast<int>(settings.lc);
  props.lp = static_cast<int>(settings.lp);
  props.pb = static_cast<int>(settings.pb);
  props.numThreads = 1;

  // Incompressible input grows a little when coded, and even empty input yields some bytes, hence
  // the half extra plus 1024. LzmaEncode reads coded_size as the capacity and overwrites it with
  // the length used.
  std::vector<uint8_t> coded(data.size() + data.size() / 2 + 1024);
  SizeT coded_size = coded.size();
  Byte encoded_props[LZMA_PROPS_SIZE];
  SizeT props_size = LZMA_PROPS_SIZE;
  const SRes result = LzmaEncode(coded.data(), &coded_size, data.data(), data.size(), &props,
                                 encoded_props, &props_size, settings.end_marker ? 1 : 0,
                                 nullptr, &heap_allocator, &heap_allocator);
  if (result != SZ_OK) throw std::runtime_error("LzmaEncode failed: " + std::to_string(result));
  // The default lc 3, lp 0, pb 2 give (2 * 5 + 0) * 9 + 3 = 93, or 0x5D.
  const uint32_t expected_props = (settings.pb * 5 + settings.lp) * 9 + settings.lc;
  if (encoded_props[0] != expected_props) throw std::runtime_error("encoder changed lc/lp/pb");
  coded.resize(coded_size);
  return coded;
}

std::vector<uint8_t> kernel_like_data(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  static const std::string words[] = {"kernel ", "memory ", "init ", "0x8006 ", "irq\n",
                                      "driver: ", "probe ", "ok ", "mips32 ", "cache "};
  std::vector<uint8_t> data;
  data.reserve(size);
  // The last eighth is kept for zeros: size 800 gives a body of 700 and a tail of 100.
  const size_t body = size - size / 8;
  while (data.size() < body) {
    switch (random() % 4) {
      case 0:  // text
        for (int i = 0; i < 40; i++)
          for (char c : words[random() % 10]) data.push_back(static_cast<uint8_t>(c));
        break;
      case 1:  // instruction-like big-endian words sharing opcode bits
        for (int i = 0; i < 64; i++) {
          const uint32_t word = 0x24000000u | (random() & 0x03FF00FFu);
          for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(word >> shift));
        }
        break;
      case 2:  // noise
        for (int i = 0; i < 200; i++) data.push_back(static_cast<uint8_t>(random()));
        break;
      default:  // padding
        data.insert(data.end(), 64 + random() % 300, 0);
        break;
    }
  }
  // Blocks are appended whole and may overshoot, so cut back to body before adding the zero tail.
  data.resize(body);
  data.resize(size, 0);
  return data;
}

std::vector<uint8_t> random_data(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> data(size);
  for (auto &byte : data) byte = static_cast<uint8_t>(random());
  return data;
}

}  // namespace test
