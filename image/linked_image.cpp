/*
 * Turns the linked ELF file into a flat byte image plus a map of its symbols. read_linked_image
 * checks the header, loads the section table, names the sections and gathers the symbols, and
 * after that copies the allocated sections into place. Symbols come before the copy because
 * IMAGE_END decides how large the image is.
 */
#include "linked_image.h"

#include <elf.h>

#include <algorithm>

#include "big_endian.h"
#include "boot/image_layout.h"
#include "files.h"
#include "image_error.h"
#include "text.h"

namespace image {

namespace {

struct section {
  std::string name;
  uint32_t name_offset, type, flags, address, offset, size, link, entry_size;
};

// Stops at the end of the bytes as well as at a NUL, so an offset past the end gives an empty
// string.
std::string string_at(const std::vector<uint8_t> &bytes, std::size_t offset) {
  std::string text;
  while (offset < bytes.size() && bytes[offset] != 0) text += static_cast<char>(bytes[offset++]);
  return text;
}

// The sum is made in 64 bits: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010, where 32 bits
// would wrap to 0x10 and pass.
void require_within(const std::vector<uint8_t> &bytes, uint64_t offset, uint64_t size,
                    const std::string &what) {
  if (offset + size > bytes.size()) throw image_error("linked loader: " + what + " is truncated");
}

}  // namespace

uint32_t linked_image::symbol(const std::string &name) const {
  const auto found = symbols.find(name);
  if (found == symbols.end())
    throw image_error("linked loader: the link layout does not define " + name);
  return found->second;
}

linked_image read_linked_image(const std::filesystem::path &file) {
  const std::vector<uint8_t> bytes = read_file(file);
  require_within(bytes, 0, sizeof(Elf32_Ehdr), "the ELF header");
  if (!std::equal(bytes.begin(), bytes.begin() + SELFMAG, ELFMAG) ||
      bytes[EI_CLASS] != ELFCLASS32 || bytes[EI_DATA] != ELFDATA2MSB ||
      get16(bytes, offsetof(Elf32_Ehdr, e_machine)) != EM_MIPS)
    throw image_error(file.string() + ": not a big-endian 32-bit MIPS ELF file");

  const uint32_t section_offset = get32(bytes, offsetof(Elf32_Ehdr, e_shoff));
  const uint16_t section_count = get16(bytes, offsetof(Elf32_Ehdr, e_shnum));
  const uint16_t names_index = get16(bytes, offsetof(Elf32_Ehdr, e_shstrndx));
  require_within(bytes, section_offset, uint64_t{section_count} * sizeof(Elf32_Shdr),
                 "the section table");
  std::vector<section> sections;
  for (uint16_t index = 0; index < section_count; ++index) {
    const std::size_t at = section_offset + index * sizeof(Elf32_Shdr);
    sections.push_back({"", get32(bytes, at + offsetof(Elf32_Shdr, sh_name)),
                        get32(bytes, at + offsetof(Elf32_Shdr, sh_type)),
                        get32(bytes, at + offsetof(Elf32_Shdr, sh_flags)),
                        get32(bytes, at + offsetof(Elf32_Shdr, sh_addr)),
                        get32(bytes, at + offsetof(Elf32_Shdr, sh_offset)),
                        get32(bytes, at + offsetof(Elf32_Shdr, sh_size)),
                        get32(bytes, at + offsetof(Elf32_Shdr, sh_link)),
                        get32(bytes, at + offsetof(Elf32_Shdr, sh_entsize))});
    const auto &added = sections.back();
    // A SHT_NOBITS section takes no space in the file, so its size says nothing about the file's
    // length.
    if (added.type != SHT_NOBITS) require_within(bytes, added.offset, added.size, "a section");
  }
  if (names_index >= sections.size()) throw image_error("linked loader: no section names");
  // Needs the whole table first, as the section that holds the names can stand anywhere in it.
  for (auto &each : sections)
    each.name = string_at(bytes, sections[names_index].offset + each.name_offset);

  linked_image result;
  for (const auto &table : sections) {
    if (table.type != SHT_SYMTAB) continue;
    const auto &names = sections.at(table.link);
    // A partial entry at the end is left out: with 16-byte entries, a 40-byte table yields two.
    for (uint32_t at = table.offset; at + sizeof(Elf32_Sym) <= table.offset + table.size;
         at += sizeof(Elf32_Sym)) {
      const std::string name =
          string_at(bytes, names.offset + get32(bytes, at + offsetof(Elf32_Sym, st_name)));
      const uint16_t index = get16(bytes, at + offsetof(Elf32_Sym, st_shndx));
      // If a name occurs twice, the later value replaces the earlier one.
      if (!name.empty() && index != SHN_UNDEF)
        result.symbols[name] = get32(bytes, at + offsetof(Elf32_Sym, st_value));
    }
  }

  const uint32_t image_end = result.symbol("IMAGE_END");
  if (image_end < LINK_BASE) throw image_error("linked loader: IMAGE_END lies below LINK_BASE");
  // Zero-filled, so gaps between sections come out as zero bytes.
  result.bytes.assign(image_end - LINK_BASE, 0);
  for (const auto &each : sections) {
    // Empty sections are skipped before the address checks, so one may lie anywhere.
    if (!(each.flags & SHF_ALLOC) || each.size == 0) continue;
    if (each.type == SHT_NOBITS) {
      // These have no bytes to copy, so they may begin at IMAGE_END but not before it.
      if (each.address < image_end)
        throw image_error("linked loader: section " + each.name + " overlaps the image");
      continue;
    }
    if (each.flags & SHF_WRITE)
      throw image_error("linked loader: writable section " + each.name + " in the image");
    if (each.address < LINK_BASE || uint64_t{each.address} + each.size > image_end)
      throw image_error("linked loader: section " + each.name + " at " + hex(each.address) +
                        " lies outside the image " + hex(LINK_BASE) + " to " + hex(image_end));
    // Both ranges were checked above. A section at LINK_BASE + 0x40 starts at byte 0x40 of the
    // image.
    std::copy_n(bytes.begin() + each.offset, each.size,
                result.bytes.begin() + (each.address - LINK_BASE));
  }
  return result;
}

}  // namespace image
