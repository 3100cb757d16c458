// reference-kernel: writes a deterministic stand-in for a real kernel of the reference size,
// 15,926,561 bytes. Its content is shaped like a big-endian MIPS kernel (code made of
// function bodies, pointer tables, message text, zero padding) so that it compresses
// roughly as one does, about 3:1. The same bytes come out on every host.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t REFERENCE_KERNEL_SIZE = 15'926'561;

// std::mt19937's sequence is fixed by the standard; the distributions are not, so all
// choices below are made from raw draws.
struct generator {
  std::mt19937 engine{0x4b52'4e4cu};
  uint32_t next() { return static_cast<uint32_t>(engine()); }
  uint32_t below(uint32_t bound) { return next() % bound; }
};

void put_word(std::vector<uint8_t> &out, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(word >> shift));
}

uint32_t register_number(generator &random) {
  static const uint8_t common[] = {2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 8, 9, 10, 29, 31};
  return common[random.below(sizeof common)];
}

// One function: a prologue, a body of common instruction shapes and calls, an epilogue.
void put_function(std::vector<uint8_t> &out, generator &random, uint32_t function_count) {
  const uint32_t frame = 8 * (2 + random.below(10));
  put_word(out, 0x27BD0000 | (0x10000 - frame));      // addiu sp, sp, -frame
  put_word(out, 0xAFBF0000 | (frame - 4));             // sw ra, frame-4(sp)
  const uint32_t saved = random.below(4);
  for (uint32_t s = 0; s < saved; ++s) put_word(out, 0xAFB00000 | (s << 16) | (frame - 8 - 4 * s));
  const uint32_t body = 6 + random.below(60);
  for (uint32_t index = 0; index < body; ++index) {
    const uint32_t rs = register_number(random), rt = register_number(random);
    const uint32_t rd = register_number(random);
    switch (random.below(10)) {
      case 0: case 1:  // lw rt, small(rs)
        put_word(out, 0x8C000000 | rs << 21 | rt << 16 | 4 * random.below(16));
        break;
      case 2:  // sw rt, small(rs)
        put_word(out, 0xAC000000 | rs << 21 | rt << 16 | 4 * random.below(16));
        break;
      case 3:  // addiu rt, rs, small
        put_word(out, 0x24000000 | rs << 21 | rt << 16 | random.below(64));
        break;
      case 4:  // addu / or / and rd, rs, rt
        put_word(out, rs << 21 | rt << 16 | rd << 11 | (0x21 + 4 * random.below(2)));
        break;
      case 5:  // move rd, rs
        put_word(out, rs << 21 | rd << 11 | 0x25);
        break;
      case 6:  // jal to another function, nop in the delay slot
        put_word(out, 0x0C000000 | (0x00018000 + 16 * random.below(function_count)));
        put_word(out, 0);
        break;
      case 7:  // beqz / bnez rs, short forward, nop
        put_word(out, (0x10000000 + 0x04000000 * random.below(2)) | rs << 21 |
                          (1 + random.below(12)));
        put_word(out, 0);
        break;
      case 8:  // lui rt, high half of a kernel address
        put_word(out, 0x3C000000 | rt << 16 | (0x8006 + random.below(0x100)));
        break;
      default:  // lbu / sb byte access
        put_word(out, (random.below(2) ? 0x90000000 : 0xA0000000) | rs << 21 | rt << 16 |
                          random.below(32));
        break;
    }
  }
  for (uint32_t s = saved; s-- > 0;) put_word(out, 0x8FB00000 | (s << 16) | (frame - 8 - 4 * s));
  put_word(out, 0x8FBF0000 | (frame - 4));             // lw ra, frame-4(sp)
  put_word(out, 0x03E00008);                           // jr ra
  put_word(out, 0x27BD0000 | frame);                   // addiu sp, sp, frame
}

// A table of pointers into the kernel, ascending with small strides, with a few flags.
void put_table(std::vector<uint8_t> &out, generator &random) {
  uint32_t pointer = 0x80060000 + 4 * random.below(0x300000);
  const uint32_t entries = 16 + random.below(200);
  for (uint32_t index = 0; index < entries; ++index) {
    pointer += 4 * (1 + random.below(64));
    put_word(out, pointer);
    if (random.below(4) == 0) put_word(out, random.below(8));
  }
}

// Message text built from a small vocabulary, NUL-terminated lines.
void put_text(std::vector<uint8_t> &out, generator &random) {
  static const char *const words[] = {
      "device", "driver", "failed", "to", "register", "memory", "buffer", "interrupt",
      "kernel", "module", "init", "error", "unable", "allocate", "address", "invalid",
      "cpu", "irq", "pci", "usb", "eth0", "wlan", "probe", "reset", "timeout", "clock",
      "config", "%s", "%d", "%08x", "%lu", "not", "found", "ok", "the", "of", "for",
      "with", "mtd", "partition", "flash", "read", "write", "page", "cache", "mapping"};
  const uint32_t lines = 4 + random.below(40);
  for (uint32_t line = 0; line < lines; ++line) {
    const uint32_t count = 2 + random.below(9);
    for (uint32_t index = 0; index < count; ++index) {
      if (index) out.push_back(' ');
      for (const char *c = words[random.below(sizeof words / sizeof *words)]; *c; ++c)
        out.push_back(static_cast<uint8_t>(*c));
    }
    out.push_back('\n');
    out.push_back(0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reference-kernel OUTPUT\n"
                         "Writes a deterministic, kernel-like file of %zu bytes.\n",
                 REFERENCE_KERNEL_SIZE);
    return 2;
  }
  generator random;
  std::vector<uint8_t> kernel;
  kernel.reserve(REFERENCE_KERNEL_SIZE + 65536);
  const uint32_t function_count = 20000;
  while (kernel.size() < REFERENCE_KERNEL_SIZE) {
    const uint32_t kind = random.below(20);
    if (kind < 13) {
      put_function(kernel, random, function_count);
    } else if (kind < 15) {
      put_table(kernel, random);
    } else if (kind < 18) {
      put_text(kernel, random);
    } else {
      kernel.insert(kernel.end(), 16 * (1 + random.below(64)), 0);
    }
  }
  kernel.resize(REFERENCE_KERNEL_SIZE);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(kernel.data()),
            static_cast<std::streamsize>(kernel.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "reference-kernel: %s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
