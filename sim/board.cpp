#include "sim/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "sim/address.h"
#include "sim/elf_image.h"
#include "sim/instruction.h"
#include "sim/pattern.h"
#include "sim/ram.h"
#include "sim/uart.h"

namespace boardsim {
namespace {

constexpr uint32_t PAGE_SIZE = 0x1000;
// Where the simulator runs its own mfc0/mtc0 snippets: boot-ROM space, outside RAM and the
// UART, mapped only while a snippet runs so that the image never sees it.
constexpr uint32_t SCRATCH_PHYSICAL = 0x1FC00000;
constexpr uint32_t SCRATCH_ADDRESS = KSEG1_BASE | SCRATCH_PHYSICAL;
// A PC that is never reached: every instruction address is a multiple of 4.
constexpr uint64_t RUN_FOREVER = 0xFFFFFFFF;

constexpr int REG_T0 = 8;
constexpr int REG_A0 = 4;
constexpr int REG_SP = 29;
constexpr uint32_t CP0_COMPARE = 11, CP0_STATUS = 12, CP0_CAUSE = 13, CP0_CONFIG = 16,
                   CP0_WATCH_LO = 18, CP0_WATCH_HI = 19;

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// The core's exception numbers as Unicorn reports them.
const char *exception_name(uint32_t number) {
  static const char *const names[] = {
      "reset", "soft reset", "debug single step", "debug interrupt", "debug data break (load)",
      "debug data break (store)", "NMI", "machine check", "interrupt", "deferred watch",
      "debug instruction break", "instruction fetch watch", "address error (load or fetch)",
      "address error (store)", "TLB refill", "instruction bus error", "debug breakpoint",
      "syscall", "break", "coprocessor unusable", "reserved instruction", "overflow", "trap",
      "floating-point", "data watch", "TLB load (legacy)", "TLB load", "TLB store",
      "data bus error", "thread", "MDMX", "coprocessor 2", "cache error"};
  return number < std::size(names) ? names[number] : "unknown";
}

uint32_t gpr_id(int n) { return UC_MIPS_REG_0 + n; }

}  // namespace

const char *to_string(EndKind kind) {
  switch (kind) {
    case EndKind::hand_off: return "hand-off";
    case EndKind::halt: return "halt";
    case EndKind::fault: return "fault";
    case EndKind::budget: return "budget";
    case EndKind::stopped_at: return "stopped-at";
  }
  return "?";
}

struct Board::Machine {
  enum class Phase { loader, kernel, snippet };

  explicit Machine(Config c);
  ~Machine();

  void check(uc_err err, const char *what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
  }

  uint8_t *ram_at(uint32_t address, size_t length) const;
  void place(uint32_t address, std::span<const uint8_t> bytes);
  uint32_t read_word_at(uint32_t address) const {
    const uint8_t *p = ram_at(address, 4);
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  uint32_t read_gpr(int n) const {
    uint32_t value = 0;
    uc_reg_read(uc, gpr_id(n), &value);
    return value;
  }
  void write_gpr(int n, uint32_t value) { uc_reg_write(uc, gpr_id(n), &value); }

  std::array<uint32_t, 8> run_snippet(std::span<const uint32_t> words,
                                      const std::array<uint32_t, 8> &t_in);
  Registers read_registers();
  void prepare_entry();
  void watch(uint32_t address);
  // Drops translated blocks over a range, by CPU and by physical address. (A full flush of
  // the translation cache costs seconds in this Unicorn.)
  void forget_translations(uint32_t address, uint32_t length) {
    uc_ctl_remove_cache(uc, uint64_t{address}, uint64_t{address} + length);
    if (in_unmapped_window(address)) {
      const uint64_t physical = address & WINDOW_MASK;
      uc_ctl_remove_cache(uc, physical, physical + length);
    }
  }
  bool discover(uint32_t address, uint32_t size);
  void finish(EndKind kind, std::string message) {
    if (ended) return;
    ended = true;
    end_kind = kind;
    end_message = std::move(message);
  }
  uint64_t next_order() { return order++; }
  EndState run();

  // Unicorn callbacks.
  static void on_block(uc_engine *uc, uint64_t address, uint32_t size, void *user);
  static void on_watched(uc_engine *uc, uint64_t address, uint32_t size, void *user);
  static bool on_unmapped(uc_engine *, uc_mem_type type, uint64_t address, int size,
                          int64_t value, void *user);
  static void on_exception(uc_engine *uc, uint32_t number, void *user);
  static uint64_t on_uart_load(uc_engine *uc, uint64_t offset, unsigned size, void *user);
  static void on_uart_store(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value,
                            void *user);

  Config config;
  uc_engine *uc = nullptr;
  std::optional<PatternedRam> ram_pages;
  uint8_t *ram = nullptr;
  uint64_t order = 0;
  Uart uart;
  std::vector<CacheEvent> cache_events;
  std::vector<Cp0Write> cp0_writes;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> cp0_written;  // (reg, select) -> last value
  std::optional<uint32_t> entry;
  bool ran = false;

  Phase phase = Phase::loader;
  // Words already scanned for watched instructions, one bit per RAM word and window
  // (KSEG0 first, then KSEG1): hooks are per CPU address.
  std::vector<uint64_t> scanned;
  size_t kseg1_bits = 0;  // where KSEG1's bits begin
  std::set<uint32_t> hooked;
  std::optional<uint32_t> restart_pc;
  uint32_t restart_size = 0;
  bool hand_off_reached = false;
  bool stop_at_done = false;
  bool entry_passed = false;
  bool snippet_failed = false;
  uint64_t executed = 0;
  uint64_t blocks_executed = 0;
  // Where the last block began: the nearest this Unicorn tells of where a fault happened
  // (memory callbacks see the block's start as PC, exception hooks see 0).
  uint32_t last_block = 0;

  bool ended = false;
  EndKind end_kind = EndKind::fault;
  std::string end_message;

  Board::BlockObserver block_observer;  // cost measurement, if set

  // --- Write fence ----------------------------------------------------------------------
  // Stores are checked by write hooks over the parts of RAM the loader does not own, in
  // every window, so that stores it is allowed to make only pass a bound check. (Protecting
  // pages instead splits the RAM mapping, which halves this Unicorn's speed on every access,
  // and stops at 4 KiB where the kernel region and workspace end on any byte.)
  enum class FencePhase { off, startup, boot_main, lifted };
  struct Span {
    uint64_t begin, end;  // physical, end exclusive
  };
  void check_fence() const;
  void set_fence_phase(FencePhase next);
  std::string fence_regions() const;
  std::optional<uint32_t> store_pc(uint32_t address) const;
  static void on_fence_store(uc_engine *uc, uc_mem_type type, uint64_t address, int size,
                             int64_t value, void *user);
  static void on_boot_main(uc_engine *uc, uint64_t address, uint32_t size, void *user);

  FencePhase fence_phase = FencePhase::off;
  std::vector<Span> fence_allowed;    // for the current phase, sorted, within RAM
  std::vector<uc_hook> fence_hooks;   // one per forbidden span and window
  bool fence_switch_pending = false;  // the PC reached boot_main while startup's fence held
  std::optional<uint32_t> fence_fault_pc;
  uint32_t last_block_size = 0;
};

Board::Machine::Machine(Config c)
    : config(std::move(c)),
      uart(config.uart_busy_polls, config.uart_busy_at_start, config.console_sink,
           [this] { return next_order(); }) {
  if (config.ram_size == 0 || config.ram_size % PAGE_SIZE != 0 || config.ram_size > RAM_SIZE_MAX)
    throw std::invalid_argument("RAM size must be a non-zero multiple of 4 KiB up to " +
                                hex(RAM_SIZE_MAX) + ", not " + hex(config.ram_size));
  if (config.k0 && *config.k0 > 7) throw std::invalid_argument("K0 must be 0..7");
  if (config.fence) check_fence();

  ram = ram_pages.emplace(config.ram_size).data();
  kseg1_bits = config.ram_size / 4;
  scanned.assign(kseg1_bits * 2 / 64 + 1, 0);

  check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc),
        "cannot open the emulator");
  // The model must be set before any other control call.
  check(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_24KC), "cannot select the 24Kc core");
  check(uc_mem_map_ptr(uc, 0, config.ram_size, UC_PROT_ALL, ram), "cannot map RAM");
  check(uc_mmio_map(uc, UART_PHYSICAL, PAGE_SIZE, on_uart_load, this, on_uart_store, this),
        "cannot map the UART");

  uc_hook hook;
  // Every block passes here: it counts instructions for the budget and finds, once per
  // word, the instructions to watch, so that no hook ever covers the decoder's loops.
  check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_block), this,
                    uint64_t{1}, uint64_t{0}),
        "cannot add the block hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(on_unmapped),
                    this, uint64_t{1}, uint64_t{0}),
        "cannot add the unmapped-access hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(on_exception), this,
                    uint64_t{1}, uint64_t{0}),
        "cannot add the exception hook");
}

Board::Machine::~Machine() {
  if (uc != nullptr) uc_close(uc);
}

uint8_t *Board::Machine::ram_at(uint32_t address, size_t length) const {
  const std::optional<uint32_t> physical = to_physical(address);
  if (!physical || *physical > config.ram_size || length > config.ram_size - *physical)
    throw std::out_of_range(std::to_string(length) + " bytes at " + hex(address) +
                            " are not all in RAM (" + hex(config.ram_size) + " bytes)");
  return ram + *physical;
}

void Board::Machine::place(uint32_t address, std::span<const uint8_t> bytes) {
  uint8_t *target;
  try {
    target = ram_at(address, bytes.size());
  } catch (const std::out_of_range &) {
    throw std::runtime_error("the image (" + std::to_string(bytes.size()) + " bytes at " +
                             hex(address) + ") does not fit in RAM of " +
                             hex(config.ram_size) + " bytes");
  }
  std::memcpy(target, bytes.data(), bytes.size());
}

// Runs words at the scratch address with t0..t7 set from t_in, and gives back t0..t7;
// every other register, and the PC, is left as it was.
std::array<uint32_t, 8> Board::Machine::run_snippet(std::span<const uint32_t> words,
                                                    const std::array<uint32_t, 8> &t_in) {
  std::array<uint32_t, 8> saved{}, t_out{};
  uint32_t pc = 0;
  uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
  for (int i = 0; i < 8; ++i) saved[i] = read_gpr(REG_T0 + i);
  for (int i = 0; i < 8; ++i) write_gpr(REG_T0 + i, t_in[i]);

  std::vector<uint8_t> code;
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) code.push_back(static_cast<uint8_t>(w >> shift));

  const Phase was = phase;
  phase = Phase::snippet;
  snippet_failed = false;
  check(uc_mem_map(uc, SCRATCH_PHYSICAL, PAGE_SIZE, UC_PROT_ALL), "cannot map the scratch page");
  uc_mem_write(uc, SCRATCH_PHYSICAL, code.data(), code.size());
  forget_translations(SCRATCH_ADDRESS, PAGE_SIZE);  // an earlier snippet may sit there
  const uc_err err = uc_emu_start(uc, SCRATCH_ADDRESS, SCRATCH_ADDRESS + code.size(), 0, 0);
  uc_mem_unmap(uc, SCRATCH_PHYSICAL, PAGE_SIZE);
  phase = was;
  if (err != UC_ERR_OK || snippet_failed)
    throw std::runtime_error(std::string("cannot reach coprocessor 0: ") + uc_strerror(err));

  for (int i = 0; i < 8; ++i) t_out[i] = read_gpr(REG_T0 + i);
  for (int i = 0; i < 8; ++i) write_gpr(REG_T0 + i, saved[i]);
  uc_reg_write(uc, UC_MIPS_REG_PC, &pc);
  return t_out;
}

Registers Board::Machine::read_registers() {
  using namespace instruction;
  Registers r;
  uc_reg_read(uc, UC_MIPS_REG_PC, &r.pc);
  for (int i = 0; i < 4; ++i) r.a[i] = read_gpr(REG_A0 + i);
  r.sp = read_gpr(REG_SP);
  const uint32_t words[] = {mfc0(8, CP0_STATUS), mfc0(9, CP0_CONFIG), mfc0(10, CP0_CAUSE),
                            mfc0(11, CP0_COMPARE), mfc0(12, CP0_WATCH_LO), mfc0(13, CP0_WATCH_HI)};
  try {
    const auto t = run_snippet(words, {});
    r.status = t[0];
    r.config = t[1];
    r.cause = t[2];
    r.compare = t[3];
    r.watch_lo = t[4];
    r.watch_hi = t[5];
  } catch (const std::runtime_error &) {
    // Not in kernel mode: only Status can still be read.
    uc_reg_read(uc, UC_MIPS_REG_CP0_STATUS, &r.status);
  }
  // The core does not keep these as written; the observed writes are the truth.
  auto written = [&](uint32_t reg, uint32_t &field) {
    if (auto it = cp0_written.find({reg, 0}); it != cp0_written.end()) field = it->second;
  };
  written(CP0_COMPARE, r.compare);
  written(CP0_WATCH_LO, r.watch_lo);
  written(CP0_WATCH_HI, r.watch_hi);
  return r;
}

// The previous boot stage's last steps: a0..a3, Status and Config's K0.
void Board::Machine::prepare_entry() {
  using namespace instruction;
  for (int i = 0; i < 4; ++i) write_gpr(REG_A0 + i, config.args[i]);
  const uint32_t read_config[] = {mfc0(8, CP0_CONFIG)};
  uint32_t config0 = run_snippet(read_config, {})[0];
  if (config.k0) config0 = (config0 & ~7u) | *config.k0;
  // Through mtc0, so that the core derives its mode from the new Status.
  const uint32_t set_state[] = {mtc0(8, CP0_STATUS), mtc0(9, CP0_CONFIG), EHB};
  run_snippet(set_state, {config.status, config0});
}

void Board::Machine::watch(uint32_t address) {
  if (!hooked.insert(address).second) return;
  uc_hook hook;
  check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(on_watched), this,
                    uint64_t{address}, uint64_t{address}),
        "cannot add a code hook");
}

// Scans the words of a block not seen before; true if it found an instruction to watch,
// which then needs the block translated again.
bool Board::Machine::discover(uint32_t address, uint32_t size) {
  if (!in_unmapped_window(address)) return false;
  const uint32_t physical = address & WINDOW_MASK;
  if (physical >= config.ram_size || size > config.ram_size - physical) return false;
  const size_t window = address >= KSEG1_BASE ? kseg1_bits : 0;
  auto seen = [&](uint32_t offset) {
    const size_t bit = window + (physical + offset) / 4;
    return (scanned[bit / 64] >> (bit % 64)) & 1;
  };
  // A block runs straight on from its start to its end, so one whose first and last words
  // were scanned was scanned whole: the fast path for the decoder's loops.
  if (size >= 4 && seen(0) && seen(size - 4)) return false;
  bool found = false;
  for (uint32_t offset = 0; offset < size; offset += 4) {
    const size_t bit = window + (physical + offset) / 4;
    uint64_t &cell = scanned[bit / 64];
    const uint64_t mask = uint64_t{1} << (bit % 64);
    if (cell & mask) continue;
    cell |= mask;
    const uint8_t *p = ram + physical + offset;
    const uint32_t word = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    if (instruction::is_watched(word) && !hooked.contains(address + offset)) {
      watch(address + offset);
      found = true;
    }
  }
  return found;
}

void Board::Machine::on_block(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
  auto &m = *static_cast<Machine *>(user);
  if (m.phase == Phase::snippet || m.ended) return;
  if (m.discover(static_cast<uint32_t>(address), size)) {
    // Stopped before the block runs; it runs again, translated with its new hooks.
    m.restart_pc = static_cast<uint32_t>(address);
    m.restart_size = size;
    uc_emu_stop(uc);
    return;
  }
  const uint64_t count = size / 4;
  if (m.config.budget && m.executed + count > *m.config.budget) {
    m.finish(EndKind::budget, std::to_string(*m.config.budget) + " instructions used up");
    uc_emu_stop(uc);
    return;
  }
  if (m.block_observer) m.block_observer(static_cast<uint32_t>(address), static_cast<uint32_t>(count));
  m.executed += count;
  ++m.blocks_executed;
  m.last_block = static_cast<uint32_t>(address);
  m.last_block_size = size;
}

void Board::Machine::on_watched(uc_engine *uc, uint64_t address64, uint32_t, void *user) {
  using namespace instruction;
  auto &m = *static_cast<Machine *>(user);
  if (m.phase == Phase::snippet || m.ended) return;
  const uint32_t address = static_cast<uint32_t>(address64);

  if (m.config.stop_at && address == *m.config.stop_at && !m.stop_at_done) {
    m.stop_at_done = true;
    m.finish(EndKind::stopped_at, "stopped at " + hex(address));
    uc_emu_stop(uc);
    return;
  }
  if (address == KERNEL_ENTRY && m.phase == Phase::loader) {
    // The image's own first instruction, when it is loaded at the kernel entry, is no hand-off.
    const bool first_instruction = address == m.entry && m.blocks_executed == 1 && !m.entry_passed;
    m.entry_passed = true;
    if (!first_instruction) {
      m.hand_off_reached = true;
      uc_emu_stop(uc);
      return;
    }
  }

  uint32_t word = 0;
  try {
    word = m.read_word_at(address);
  } catch (const std::out_of_range &) {
    return;  // only the kernel entry or stop-at address is hooked outside RAM
  }
  auto delay_slot_is_nop = [&] {
    try {
      return m.read_word_at(address + 4) == NOP;
    } catch (const std::out_of_range &) {
      return false;
    }
  };
  if (word == BRANCH_TO_SELF && delay_slot_is_nop()) {
    m.finish(EndKind::halt, "branch-to-self at " + hex(address));
    uc_emu_stop(uc);
    return;
  }
  // The records describe the loader; the kernel is watched only for its halt.
  if (m.phase != Phase::loader) return;
  if (is_cache(word)) {
    const uint32_t ea = m.read_gpr(static_cast<int>(rs(word))) + static_cast<uint32_t>(immediate(word));
    m.cache_events.push_back({CacheEvent::Kind::cache, rt(word), ea, address, m.next_order()});
  } else if (is_sync(word)) {
    m.cache_events.push_back({CacheEvent::Kind::sync, 0, 0, address, m.next_order()});
  } else if (is_mtc0(word)) {
    const uint32_t value = m.read_gpr(static_cast<int>(rt(word)));
    m.cp0_writes.push_back({rd(word), select(word), value, address, m.next_order()});
    m.cp0_written[{rd(word), select(word)}] = value;
  }
}

bool Board::Machine::on_unmapped(uc_engine *, uc_mem_type type, uint64_t address, int size,
                                 int64_t value, void *user) {
  auto &m = *static_cast<Machine *>(user);
  if (m.phase == Phase::snippet) {
    m.snippet_failed = true;
    return false;
  }
  const char *what = type == UC_MEM_FETCH_UNMAPPED ? "instruction fetch"
                     : type == UC_MEM_WRITE_UNMAPPED ? "store"
                                                     : "load";
  std::string message = std::string("unmapped ") + what + " of " + std::to_string(size) +
                        " bytes at " + hex(static_cast<uint32_t>(address));
  if (type == UC_MEM_WRITE_UNMAPPED) message += " (value " + hex(static_cast<uint32_t>(value)) + ")";
  if (type != UC_MEM_FETCH_UNMAPPED) message += " in the block at " + hex(m.last_block);
  m.finish(EndKind::fault, std::move(message));
  return false;
}

void Board::Machine::on_exception(uc_engine *uc, uint32_t number, void *user) {
  auto &m = *static_cast<Machine *>(user);
  if (m.phase == Phase::snippet) {
    m.snippet_failed = true;
  } else {
    m.finish(EndKind::fault, "exception " + std::to_string(number) + " (" +
                                 exception_name(number) + ") in the block at " + hex(m.last_block));
  }
  uc_emu_stop(uc);
}

uint64_t Board::Machine::on_uart_load(uc_engine *uc, uint64_t offset, unsigned size, void *user) {
  auto &m = *static_cast<Machine *>(user);
  if (m.phase == Phase::snippet || m.ended) return 0;
  uint32_t value = 0;
  std::string fault = m.uart.load(static_cast<uint32_t>(offset), size, value);
  if (!fault.empty()) {
    m.finish(EndKind::fault, fault + " in the block at " + hex(m.last_block));
    uc_emu_stop(uc);
  }
  return value;
}

void Board::Machine::on_uart_store(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value,
                                   void *user) {
  auto &m = *static_cast<Machine *>(user);
  if (m.phase == Phase::snippet || m.ended) return;
  std::string fault = m.uart.store(static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
  if (!fault.empty()) {
    m.finish(EndKind::fault, fault + " in the block at " + hex(m.last_block));
    uc_emu_stop(uc);
  }
}

EndState Board::Machine::run() {
  if (ran) throw std::logic_error("a board runs once");
  if (!entry) throw std::logic_error("no image loaded");
  ran = true;
  prepare_entry();
  watch(KERNEL_ENTRY);
  if (config.stop_at) watch(*config.stop_at);
  if (config.fence) {
    uc_hook hook;
    check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(on_boot_main), this,
                      uint64_t{config.fence->boot_main}, uint64_t{config.fence->boot_main}),
          "cannot add the fence's hook at boot_main");
    set_fence_phase(FencePhase::startup);
  }

  EndState state;
  uint32_t pc = *entry;
  for (;;) {
    restart_pc.reset();
    hand_off_reached = false;
    const uc_err err = uc_emu_start(uc, pc, RUN_FOREVER, 0, 0);
    if (ended) break;
    if (restart_pc) {
      forget_translations(*restart_pc, restart_size);
      pc = *restart_pc;
      continue;
    }
    if (fence_switch_pending) {
      // Stopped before boot_main's first instruction: it runs under the second fence.
      fence_switch_pending = false;
      set_fence_phase(FencePhase::boot_main);
      pc = config.fence->boot_main;
      continue;
    }
    if (hand_off_reached) {
      state.hand_off = read_registers();
      phase = Phase::kernel;
      if (config.fence) set_fence_phase(FencePhase::lifted);
      if (!config.run_kernel) {
        finish(EndKind::hand_off, "the PC reached the kernel entry " + hex(KERNEL_ENTRY));
        break;
      }
      // The kernel was written over code scanned before: scan everything afresh.
      std::fill(scanned.begin(), scanned.end(), 0);
      forget_translations(KSEG0_BASE, config.ram_size);
      forget_translations(KSEG1_BASE, config.ram_size);
      pc = KERNEL_ENTRY;
      continue;
    }
    uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
    finish(EndKind::fault, err != UC_ERR_OK
                               ? std::string("emulation error: ") + uc_strerror(err) + " near " + hex(pc)
                               : "emulation stopped for no known reason at " + hex(pc));
    break;
  }
  state.kind = end_kind;
  state.message = end_message;
  state.registers = end_kind == EndKind::hand_off ? *state.hand_off : read_registers();
  if (end_kind == EndKind::fault) state.registers.pc = fence_fault_pc.value_or(last_block);
  state.instructions = executed;
  return state;
}

// --- Write fence --------------------------------------------------------------------------

void Board::Machine::check_fence() const {
  const Fence &f = *config.fence;
  auto in_kseg0 = [](uint64_t address) { return address >= KSEG0_BASE && address <= KSEG1_BASE; };
  if (!in_kseg0(f.link_base) || !in_kseg0(f.bss_start) || !in_kseg0(f.bss_end) ||
      !in_kseg0(f.stack_top) || !in_kseg0(f.workspace_end))
    throw std::invalid_argument("the fence's regions must be KSEG0 addresses");
  if (!(f.link_base <= f.bss_start && f.bss_start <= f.bss_end && f.bss_end <= f.stack_top &&
        f.stack_top <= f.workspace_end))
    throw std::invalid_argument(
        "the fence needs link_base <= bss_start <= bss_end <= stack_top <= workspace_end, not " +
        hex(f.link_base) + ", " + hex(f.bss_start) + ", " + hex(f.bss_end) + ", " +
        hex(f.stack_top) + ", " + hex(f.workspace_end));
  if (f.link_base < KERNEL_ENTRY || f.kernel_size > f.link_base - KERNEL_ENTRY)
    throw std::invalid_argument("the fence's kernel region (" + hex(f.kernel_size) +
                                " bytes at " + hex(KERNEL_ENTRY) + ") must end at or below " +
                                "link_base " + hex(f.link_base));
  if (f.boot_main % 4 != 0 || !in_unmapped_window(f.boot_main))
    throw std::invalid_argument("the fence's boot_main must be an aligned KSEG0 or KSEG1 address, not " +
                                hex(f.boot_main));
}

void Board::Machine::set_fence_phase(FencePhase next) {
  for (uc_hook hook : fence_hooks) uc_hook_del(uc, hook);
  fence_hooks.clear();
  fence_allowed.clear();
  fence_phase = next;
  if (next != FencePhase::startup && next != FencePhase::boot_main) return;

  const Fence &f = *config.fence;
  const uint64_t ram_end = config.ram_size;
  auto allow = [&](uint64_t begin, uint64_t end) {
    begin = std::min<uint64_t>(begin & WINDOW_MASK, ram_end);
    end = std::min<uint64_t>(end - KSEG0_BASE, ram_end);
    if (begin < end) fence_allowed.push_back({begin, end});
  };
  if (next == FencePhase::startup) {
    allow(f.link_base, f.stack_top);
  } else {
    allow(KERNEL_ENTRY, uint64_t{KERNEL_ENTRY} + f.kernel_size);
    allow(f.bss_start, f.workspace_end);
  }
  std::sort(fence_allowed.begin(), fence_allowed.end(),
            [](const Span &a, const Span &b) { return a.begin < b.begin; });

  // Hooks over the gaps, in the physical, KSEG0 and KSEG1 windows (the first is reached
  // while Status.ERL is set). Each starts on the word holding its first byte, so that a
  // store that reaches into a gap from the word before is seen; the callback looks at bytes.
  auto forbid = [&](uint64_t begin, uint64_t end) {
    if (begin >= end) return;
    for (uint64_t window : {uint64_t{0}, uint64_t{KSEG0_BASE}, uint64_t{KSEG1_BASE}}) {
      uc_hook hook;
      check(uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(on_fence_store),
                        this, window + (begin & ~uint64_t{3}), window + end - 1),
            "cannot add a fence hook");
      fence_hooks.push_back(hook);
    }
  };
  uint64_t from = 0;
  for (const Span &span : fence_allowed) {
    forbid(from, span.begin);
    from = std::max(from, span.end);
  }
  forbid(from, ram_end);
}

std::string Board::Machine::fence_regions() const {
  std::string text;
  for (const Span &span : fence_allowed) {
    if (!text.empty()) text += " and ";
    text += "[" + hex(static_cast<uint32_t>(span.begin + KSEG0_BASE)) + ", " +
            (span.end + KSEG0_BASE > UINT32_MAX ? std::string("0x100000000")
                                                : hex(static_cast<uint32_t>(span.end + KSEG0_BASE))) +
            ")";
  }
  return text.empty() ? "nothing in RAM" : text;
}

// The store of the current block that wrote address, found from the registers as they are
// at the store (this Unicorn only tells a memory callback where the block began). Given
// only when exactly one store of the block fits.
std::optional<uint32_t> Board::Machine::store_pc(uint32_t address) const {
  std::optional<uint32_t> found;
  int matches = 0;
  for (uint32_t offset = 0; offset < last_block_size; offset += 4) {
    const uint32_t pc = last_block + offset;
    uint32_t word = 0;
    try {
      word = read_word_at(pc);
    } catch (const std::out_of_range &) {
      return std::nullopt;
    }
    const uint32_t ea = read_gpr(static_cast<int>(instruction::rs(word))) +
                        static_cast<uint32_t>(instruction::immediate(word));
    uint64_t first = ea, last = ea;
    switch (word >> 26) {
      case 0x28: break;                               // sb
      case 0x29: last = uint64_t{ea} + 1; break;      // sh
      case 0x2B: case 0x38: last = uint64_t{ea} + 3; break;  // sw, sc
      case 0x2A: last = ea | 3; break;                // swl: the rest of the word
      case 0x2E: first = ea & ~3u; break;             // swr: the word up to ea
      default: continue;
    }
    if (address >= first && address <= last) {
      found = pc;
      ++matches;
    }
  }
  return matches == 1 ? found : std::nullopt;
}

void Board::Machine::on_fence_store(uc_engine *uc, uc_mem_type, uint64_t address64, int size,
                                    int64_t value, void *user) {
  auto &m = *static_cast<Machine *>(user);
  if (m.phase != Phase::loader || m.ended) return;
  const uint32_t address = static_cast<uint32_t>(address64);
  const std::optional<uint32_t> physical = to_physical(address);
  if (!physical) return;
  const uint64_t first = *physical, end = first + static_cast<uint64_t>(size);
  for (const Span &span : m.fence_allowed)
    if (span.begin <= first && end <= span.end) return;

  m.fence_fault_pc = m.store_pc(address);
  std::string message = "fenced store of " + std::to_string(size) + " bytes at " + hex(address) +
                        " (value " + hex(static_cast<uint32_t>(value)) + ")";
  message += m.fence_fault_pc ? " by the instruction at " + hex(*m.fence_fault_pc)
                              : " in the block at " + hex(m.last_block);
  message += m.fence_phase == FencePhase::startup ? " while startup runs" : " after boot_main was entered";
  message += "; the loader owns " + m.fence_regions();
  m.finish(EndKind::fault, std::move(message));
  uc_emu_stop(uc);
}

void Board::Machine::on_boot_main(uc_engine *uc, uint64_t, uint32_t, void *user) {
  auto &m = *static_cast<Machine *>(user);
  if (m.phase != Phase::loader || m.ended || m.fence_phase != FencePhase::startup) return;
  m.fence_switch_pending = true;
  uc_emu_stop(uc);
}

Board::Board(Config config) : machine_(std::make_unique<Machine>(std::move(config))) {}
Board::~Board() = default;

void Board::load_elf(std::span<const uint8_t> file) {
  const ElfImage image = parse_elf(file);
  for (const LoadSegment &segment : image.segments) machine_->place(segment.physical_address, segment.bytes);
  machine_->entry = image.entry;
}

void Board::load_elf_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  try {
    load_elf(file);
  } catch (const std::runtime_error &error) {
    throw std::runtime_error(path + ": " + error.what());
  }
}

void Board::load_raw(std::span<const uint8_t> image, uint32_t address) {
  if (!in_unmapped_window(address))
    throw std::runtime_error("a raw image needs a KSEG0 or KSEG1 address, not " + hex(address));
  if (address % 4 != 0) throw std::runtime_error("a raw image needs a 4-byte aligned address, not " + hex(address));
  machine_->place(address, image);
  machine_->entry = address;
}

EndState Board::run() { return machine_->run(); }

const std::string &Board::console() const { return machine_->uart.console(); }
const std::vector<UartAccess> &Board::uart_accesses() const { return machine_->uart.accesses(); }
const std::vector<CacheEvent> &Board::cache_events() const { return machine_->cache_events; }
const std::vector<Cp0Write> &Board::cp0_writes() const { return machine_->cp0_writes; }

std::vector<uint8_t> Board::read_memory(uint32_t address, size_t length) const {
  const uint8_t *p = machine_->ram_at(address, length);
  return {p, p + length};
}

uint32_t Board::read_word(uint32_t address) const { return machine_->read_word_at(address); }

bool Board::holds_pattern(uint32_t address, size_t length) const {
  const uint8_t *p = machine_->ram_at(address, length);
  const uint32_t physical = static_cast<uint32_t>(p - machine_->ram);
  for (size_t i = 0; i < length; ++i)
    if (p[i] != pattern_at(physical + static_cast<uint32_t>(i))) return false;
  return true;
}

uint8_t Board::pattern_byte(uint32_t physical) { return pattern_at(physical); }

// --- Cost measurement ---------------------------------------------------------------------

void Board::observe_blocks(BlockObserver observer) { machine_->block_observer = std::move(observer); }

uint32_t Board::gpr(unsigned n) const {
  if (n > 31) throw std::out_of_range("no general register " + std::to_string(n));
  return machine_->read_gpr(static_cast<int>(n));
}

}  // namespace boardsim
