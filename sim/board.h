#pragma once
// The board simulator: a MIPS32r2 big-endian SoC (24Kc core on Unicorn) with RAM, the
// UART, the previous boot stage that loads and enters an image, and the observers that
// system tests use to check what the image did to registers, memory, caches and the UART.
//
// Typical use:
//   boardsim::Board board({.budget = 2'000'000'000});
//   board.load_elf_file("loader.elf");
//   boardsim::EndState end = board.run();
//   EXPECT_EQ(end.kind, boardsim::EndKind::hand_off);
//   EXPECT_EQ(board.console(), "...");
//
// Addresses given to the library are CPU addresses (KSEG0 0x80000000.., KSEG1
// 0xA0000000..) or, below 0x20000000, physical addresses; both reach the same RAM.
//
// What it does not model: caches (cache and sync only get recorded), a ticking Count,
// interrupts, and the difference between KSEG0 and KSEG1 for the UART (a cached access to
// the UART's physical address is served like an uncached one). The watched instructions
// (cache, sync, mtc0, branch-to-self) are found in each block the first time it runs; code
// rewritten after it ran is scanned again only at the hand-off, when the kernel has been
// written over the loader's first copy.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

inline constexpr uint32_t KERNEL_ENTRY = 0x80060000;     // where a hand-off lands
inline constexpr uint32_t UART_PHYSICAL = 0x18020000;    // the UART's register block
inline constexpr uint32_t UART_THR_OFFSET = 0x00;
inline constexpr uint32_t UART_LSR_OFFSET = 0x14;
inline constexpr uint32_t UART_LSR_THRE = 0x20;
inline constexpr uint32_t RAM_SIZE_MAX = 0x18000000;     // RAM must end below the devices

// --- Write fence ----------------------------------------------------------------------
// The regions of RAM that a loader owns, as CPU addresses in KSEG0. With a fence set, any
// store to RAM outside them, through any window, ends the run as a fault naming the address:
// - until the PC first reaches boot_main (startup): [link_base, stack_top), the relocation
//   span, the BSS and boot_stack;
// - from boot_main on: [bss_start, workspace_end), the BSS, boot_stack and the probability
//   workspace, and the kernel region [KERNEL_ENTRY, KERNEL_ENTRY + kernel_size).
// The UART keeps its own contract. At the hand-off the fence is lifted: the kernel owns the
// machine. A fenced store still lands in RAM; the run ends at the end of its block, and
// the end state's pc is the store's own address when the block tells it unambiguously.
struct Fence {
  uint32_t link_base = 0x81800000;
  uint32_t bss_start = 0;
  uint32_t bss_end = 0;
  uint32_t stack_top = 0;
  uint32_t boot_main = 0;
  uint32_t kernel_size = 0;
  uint32_t workspace_end = 0;
};

struct Config {
  uint32_t ram_size = 64u << 20;                // bytes, a multiple of 4 KiB, at physical 0
  std::array<uint32_t, 4> args{};               // a0..a3 at entry
  uint32_t status = 0x00400004;                 // Status at entry
  std::optional<uint32_t> k0{};                 // Config's K0 at entry (0..7); unset: reset value 2
  uint32_t uart_busy_polls = 0;                 // LSR shows THRE clear for this many polls after each THR store
  bool uart_busy_at_start = false;              // ... and for as many polls before the first store
  std::optional<uint64_t> budget{};             // stop before the block that would pass this many instructions
  std::optional<uint32_t> stop_at{};            // stop when the PC first reaches this address
  bool run_kernel = false;                      // go on past the hand-off until the kernel ends
  std::function<void(char)> console_sink{};     // gets each console character as it is sent
  std::optional<Fence> fence{};                 // unset: stores anywhere in RAM are allowed
};

enum class EndKind {
  hand_off,    // the PC reached KERNEL_ENTRY, other than as the run's first instruction
  halt,        // the CPU reached a branch-to-self (0x1000FFFF with a nop in its delay slot)
  fault,       // unmapped access, exception, UART contract break; see EndState::message
  budget,      // Config::budget instructions were used up
  stopped_at,  // the PC reached Config::stop_at
};

const char *to_string(EndKind kind);

// The processor state at the end (for hand-off and stop-at: before the instruction at pc
// executes). Compare, WatchLo and WatchHi are the values last written by mtc0 (this
// Unicorn reads Compare back as 0 and masks WatchLo's enables), or, if never written,
// what the core reads back.
struct Registers {
  uint32_t pc = 0;
  std::array<uint32_t, 4> a{};  // a0..a3
  uint32_t sp = 0;
  uint32_t status = 0;
  uint32_t config = 0;
  uint32_t cause = 0;
  uint32_t compare = 0;
  uint32_t watch_lo = 0;
  uint32_t watch_hi = 0;
};

struct EndState {
  EndKind kind = EndKind::fault;
  std::string message;               // what ended the run, in words
  Registers registers;               // at the end; for a fault the pc is only near the access
  std::optional<Registers> hand_off; // set once the kernel entry was reached
  uint64_t instructions = 0;         // executed, counted per translated block (approximate)
};

// Every access to the UART's register block, in order, including the one that broke the
// contract. `order` is shared by all records of a run, so records of different kinds can
// be put in sequence.
struct UartAccess {
  enum class Kind { load, store } kind;
  uint32_t offset;  // from the block's base
  unsigned width;   // bytes
  uint32_t value;   // stored, or returned to the CPU
  uint64_t order;
};

// Every `cache` instruction and every `sync` executed before the hand-off, in order.
struct CacheEvent {
  enum class Kind { cache, sync } kind;
  uint32_t op;       // the cache instruction's 5-bit operation field (0 for sync)
  uint32_t address;  // effective address (0 for sync)
  uint32_t pc;
  uint64_t order;
};

// Every `mtc0` executed before the hand-off, with the value it wrote.
struct Cp0Write {
  uint32_t reg;
  uint32_t select;
  uint32_t value;
  uint32_t pc;
  uint64_t order;
};

class Board {
 public:
  explicit Board(Config config = {});  // throws std::invalid_argument on a bad config
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // The previous boot stage. Each loader throws std::runtime_error with a message naming
  // the problem. ELF: 32-bit big-endian MIPS executable; every PT_LOAD segment is copied
  // to its physical address and the image is entered at the ELF's entry point.
  void load_elf(std::span<const uint8_t> file);
  void load_elf_file(const std::string &path);
  // Raw: the bytes at address (KSEG0 or KSEG1), entered at their first byte.
  void load_raw(std::span<const uint8_t> image, uint32_t address);

  // Runs the loaded image until one of the end states; call once.
  EndState run();

  const std::string &console() const;  // the low 8 bits of each THR store
  const std::vector<UartAccess> &uart_accesses() const;
  const std::vector<CacheEvent> &cache_events() const;
  const std::vector<Cp0Write> &cp0_writes() const;

  // RAM as it is now; throws std::out_of_range outside RAM.
  std::vector<uint8_t> read_memory(uint32_t address, size_t length) const;
  uint32_t read_word(uint32_t address) const;  // big-endian
  // Whether every byte of the range still holds the never-written pattern.
  bool holds_pattern(uint32_t address, size_t length) const;
  // The never-written content of RAM: non-zero and different from address to address.
  static uint8_t pattern_byte(uint32_t physical);

  // --- Cost measurement ---------------------------------------------------------------
  // Called for every block that the instruction count takes in (loader and kernel alike),
  // with its address and its instruction count, before its first instruction runs. A
  // block is straight-line code, so its instructions are those at address, address + 4,
  // ...; only a block cut short by the end of the run counts more than ran. Set before run().
  using BlockObserver = std::function<void(uint32_t address, uint32_t instructions)>;
  void observe_blocks(BlockObserver observer);
  // General register n (0..31) as it is now; from a block observer: at the block's start.
  uint32_t gpr(unsigned n) const;

 private:
  struct Machine;
  std::unique_ptr<Machine> machine_;
};

}  // namespace boardsim
