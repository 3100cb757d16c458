// startup's instructions in the default image, read from loader.bin: the processor set-up
// in its order and with its barriers, the position probe, the cache loop, the constants it
// works with, and that a0..a3 are never written.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "boot/image_layout.h"
#include "test_support.h"

namespace image_test {
namespace {

constexpr uint32_t NOP = 0x00000000;
constexpr uint32_t EHB = 0x000000C0;
constexpr uint32_t SYNC = 0x0000000F;
constexpr uint32_t JR_T9 = 0x03200008;

constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return 0x40800000 | rt << 16 | rd << 11; }
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd) { return 0x40000000 | rt << 16 | rd << 11; }

uint32_t opcode(uint32_t word) { return word >> 26; }
uint32_t rs(uint32_t word) { return word >> 21 & 31; }
uint32_t rt(uint32_t word) { return word >> 16 & 31; }
uint32_t rd(uint32_t word) { return word >> 11 & 31; }

// The general register an instruction of startup's repertoire writes, if any.
std::optional<uint32_t> destination(uint32_t word) {
  switch (opcode(word)) {
    case 0x00: return rd(word);                       // SPECIAL: ALU, shifts, jr (rd 0)
    case 0x01: return rt(word) >= 0x10 ? std::optional<uint32_t>(31) : std::nullopt;  // bal
    case 0x03: return 31;                             // jal
    case 0x10: return rs(word) == 0 ? std::optional<uint32_t>(rt(word)) : std::nullopt;
    case 0x1F: return rt(word);                       // ins, ext
    default:
      if (opcode(word) >= 0x08 && opcode(word) <= 0x0F) return rt(word);  // immediates, lui
      if (opcode(word) >= 0x20 && opcode(word) <= 0x26) return rt(word);  // loads
      return std::nullopt;                            // stores, cache, branches
  }
}

class startup : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto bytes = read_bytes(DEFAULT_IMAGE_BIN);
    map = read_map(DEFAULT_IMAGE_MAP);
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      words.push_back(be32(bytes, at));
      if (words.size() >= 2 && words[words.size() - 2] == JR_T9) break;
    }
    ASSERT_GE(words.size(), 2u);
    ASSERT_EQ(words[words.size() - 2], JR_T9) << "startup must end in jr t9";
  }

  // Values that a lui followed by addiu/ori builds in one register.
  std::set<uint32_t> constants() const {
    std::set<uint32_t> values;
    for (std::size_t index = 0; index + 1 < words.size(); ++index) {
      const uint32_t high = words[index], low = words[index + 1];
      if (opcode(high) != 0x0F || rs(low) != rt(high) || rt(low) != rt(high)) continue;
      if (opcode(low) == 0x09)
        values.insert((high << 16) + static_cast<uint32_t>(static_cast<int16_t>(low & 0xFFFF)));
      if (opcode(low) == 0x0D) values.insert(high << 16 | (low & 0xFFFF));
    }
    return values;
  }

  std::vector<uint32_t> words;  // startup, from LINK_BASE through the jump's delay slot
  std::map<std::string, uint64_t> map;
};

TEST_F(startup, sets_up_coprocessor_0_in_order_with_its_two_barriers) {
  constexpr uint32_t T0 = 8;
  const std::vector<uint32_t> expected{
      mtc0(0, 18),                  // WatchLo := 0
      mtc0(0, 19),                  // WatchHi := 0
      mtc0(0, 13),                  // Cause := 0
      mfc0(T0, 12),                 // Status ...
      0x3C091000, 0x3529001F,       // t1 := 0x1000001F
      0x01094025,                   // or t0, t0, t1
      0x3908001F,                   // xori t0, t0, 0x1F
      mtc0(T0, 12),                 // ... written once
      EHB,
      mfc0(T0, 16),                 // Config ...
      0x24090003,                   // t1 := 3
      0x7D281004,                   // ins t0, t1, 0, 3: K0 := 3, nothing else
      mtc0(T0, 16),
      mtc0(0, 9),                   // Count := 0, no barrier before it
      mtc0(0, 11),                  // Compare := 0
      EHB,
  };
  ASSERT_GE(words.size(), expected.size());
  EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + expected.size()), expected);
  // No other coprocessor-0 write anywhere in startup.
  const auto writes = std::count_if(words.begin(), words.end(), [](uint32_t word) {
    return opcode(word) == 0x10 && rs(word) == 4;
  });
  EXPECT_EQ(writes, 7);
}

TEST_F(startup, probes_its_position_with_bal_to_the_instruction_after_the_delay_slot) {
  const auto bal = std::find_if(words.begin(), words.end(), [](uint32_t word) {
    return opcode(word) == 0x01 && rt(word) == 0x11 && rs(word) == 0;
  });
  ASSERT_NE(bal, words.end());
  EXPECT_EQ(*bal & 0xFFFF, 1u) << "target must be the instruction right after the delay slot";
  EXPECT_EQ(*(bal + 1), NOP);
  const uint32_t probe = LINK_BASE + 4 * static_cast<uint32_t>(bal - words.begin() + 2);
  EXPECT_TRUE(constants().contains(probe)) << "the probe's link address";
}

TEST_F(startup, writes_back_then_invalidates_each_line_then_syncs_once) {
  std::size_t pairs = 0;
  for (std::size_t index = 0; index + 1 < words.size(); ++index) {
    if (opcode(words[index]) != 0x2F) continue;
    ASSERT_EQ(rt(words[index]), 0x15u) << "the data-cache operation comes first";
    ASSERT_EQ(opcode(words[index + 1]), 0x2Fu);
    EXPECT_EQ(rt(words[index + 1]), 0x10u);
    EXPECT_EQ(rs(words[index + 1]), rs(words[index])) << "both at the same line address";
    EXPECT_EQ(words[index] & 0xFFFF, 0u);
    EXPECT_EQ(words[index + 1] & 0xFFFF, 0u);
    ++index;
    ++pairs;
  }
  EXPECT_EQ(pairs, 1u);
  EXPECT_EQ(std::count(words.begin(), words.end(), SYNC), 1);
  const auto cache = std::find_if(words.begin(), words.end(),
                                  [](uint32_t word) { return opcode(word) == 0x2F; });
  EXPECT_GT(std::find(words.begin(), words.end(), SYNC), cache);
}

TEST_F(startup, holds_the_layout_addresses_and_jumps_to_boot_main_with_its_stack) {
  const auto values = constants();
  EXPECT_TRUE(values.contains(LINK_BASE));
  EXPECT_TRUE(values.contains(map.at("BSS_START")));
  EXPECT_TRUE(values.contains(map.at("BSS_END")));
  // The last two constants: sp, then the jump register.
  const std::size_t jump = words.size() - 2;
  ASSERT_GE(jump, 4u);
  EXPECT_EQ(rt(words[jump - 4]), 29u);
  EXPECT_EQ(rt(words[jump - 2]), 25u);
  const auto pair = [&](std::size_t at) {
    return (words[at] << 16) + static_cast<uint32_t>(static_cast<int16_t>(words[at + 1] & 0xFFFF));
  };
  EXPECT_EQ(pair(jump - 4), map.at("STACK_TOP") - 16);
  EXPECT_EQ(pair(jump - 2), map.at("boot_main"));
  EXPECT_EQ(words[jump + 1], NOP) << "the jump's delay slot does nothing";
}

TEST_F(startup, never_writes_the_boot_arguments) {
  for (std::size_t index = 0; index < words.size(); ++index) {
    const auto written = destination(words[index]);
    if (written) {
      EXPECT_FALSE(*written >= 4 && *written <= 7) << "word " << index;
    }
  }
}

}  // namespace
}  // namespace image_test
