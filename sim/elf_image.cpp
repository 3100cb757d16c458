/*
 * Turns the bytes of an ELF file into an entry address and the segments to place in memory.
 * parse_elf checks the identification bytes, type and machine first, then bounds the program
 * header table, and only then walks it. Fields are assembled byte by byte through be16 and be32,
 * so the host's byte order and alignment don't matter. Every violation ends in reject, which
 * throws, so a caller never gets a partial image.
 */
#include "sim/elf_image.h"

#include <elf.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace boardsim {
namespace {

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

[[noreturn]] void reject(const std::string &why) { throw std::runtime_error("not a loadable image: " + why); }

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

}  // namespace

ElfImage parse_elf(std::span<const uint8_t> file) {
  if (file.size() < sizeof(Elf32_Ehdr)) reject("file too short for an ELF header");
  const uint8_t *h = file.data();
  if (std::memcmp(h, ELFMAG, SELFMAG) != 0) reject("no ELF magic");
  if (h[EI_CLASS] != ELFCLASS32) reject("not a 32-bit ELF file");
  if (h[EI_DATA] != ELFDATA2MSB) reject("not a big-endian ELF file");
  if (h[EI_VERSION] != EV_CURRENT) reject("unknown ELF version");
  const uint16_t type = be16(h + offsetof(Elf32_Ehdr, e_type));
  const uint16_t machine = be16(h + offsetof(Elf32_Ehdr, e_machine));
  if (type != ET_EXEC) reject("not an executable (e_type " + std::to_string(type) + ")");
  if (machine != EM_MIPS) reject("not a MIPS file (e_machine " + std::to_string(machine) + ")");

  const uint32_t phoff = be32(h + offsetof(Elf32_Ehdr, e_phoff));
  const uint16_t phentsize = be16(h + offsetof(Elf32_Ehdr, e_phentsize));
  const uint16_t phnum = be16(h + offsetof(Elf32_Ehdr, e_phnum));
  if (phnum == 0) reject("no program headers");
  if (phentsize < sizeof(Elf32_Phdr)) reject("program header entries too small");
  // The first test keeps file.size() - phoff from wrapping below zero, and the product is taken in
  // 64 bits because two 16-bit factors can overflow an int.
  if (phoff > file.size() || uint64_t{phentsize} * phnum > file.size() - phoff)
    reject("program headers run past the end of the file");

  ElfImage image{be32(h + offsetof(Elf32_Ehdr, e_entry)), {}};
  for (uint16_t i = 0; i < phnum; ++i) {
    // Steps by the file's own entry size, so entries longer than Elf32_Phdr still line up.
    const uint8_t *ph = h + phoff + size_t{i} * phentsize;
    if (be32(ph + offsetof(Elf32_Phdr, p_type)) != PT_LOAD) continue;
    const uint32_t offset = be32(ph + offsetof(Elf32_Phdr, p_offset));
    const uint32_t paddr = be32(ph + offsetof(Elf32_Phdr, p_paddr));
    const uint32_t filesz = be32(ph + offsetof(Elf32_Phdr, p_filesz));
    const uint32_t memsz = be32(ph + offsetof(Elf32_Phdr, p_memsz));
    const std::string which = "segment " + std::to_string(i) + " at " + hex(paddr);
    // Testing offset first keeps the subtraction from wrapping; an offset equal to the file size
    // passes only with filesz 0.
    if (offset > file.size() || filesz > file.size() - offset)
      reject(which + " runs past the end of the file");
    if (memsz < filesz) reject(which + " has a memory size below its file size");
    LoadSegment segment{paddr, std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + filesz)};
    // memsz is at least filesz here, so this can only append zeros, never cut file bytes.
    segment.bytes.resize(memsz, 0);
    image.segments.push_back(std::move(segment));
  }
  if (image.segments.empty()) reject("no loadable segment");
  return image;
}

}  // namespace boardsim
