/*
 * Builds a complete 32-bit big-endian MIPS ELF executable in one byte vector. make_elf_container
 * first lays the file out from front to back, noting the offset of each table as it grows the
 * vector, and only then fills in the headers and symbols, which need those offsets. The put
 * helpers write into space that already exists, so every resize must come before the writes that
 * use it. Field offsets come from the host's elf.h, while the byte order comes from put16 and
 * put32, so the host's own order does not matter.
 */
#include "elf_container.h"

#include <elf.h>

#include <algorithm>
#include <string>

#include "big_endian.h"
#include "boot/image_layout.h"
#include "image_error.h"

namespace image {

namespace {

// Section indices, in file order.
enum : uint16_t { NULL_SECTION, TEXT, SYMTAB, STRTAB, SHSTRTAB, SECTION_COUNT };

// A string table under construction: offsets of names as they are added.
struct string_table {
  // Starts with one 0 byte, because ELF reserves offset 0 of a string table for the empty name.
  // Entries without a name use that offset.
  std::string bytes{'\0'};
  // Returns where the name begins, which is the table's size before it is added. The first name
  // lands at 1; after "startup" and its 0 byte the next lands at 9.
  uint32_t add(const std::string &name) {
    const auto offset = static_cast<uint32_t>(bytes.size());
    bytes += name;
    bytes += '\0';
    return offset;
  }
};

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

void append(std::vector<uint8_t> &file, const std::string &bytes) {
  file.insert(file.end(), bytes.begin(), bytes.end());
}

// Fills the symbol entry at byte offset at. The entry must already lie within file, since at()
// throws past the end. The size is written as 0, meaning none is given.
void put_symbol(std::vector<uint8_t> &file, std::size_t at, uint32_t name, uint32_t value,
                unsigned char info, uint16_t section) {
  put32(file, at + offsetof(Elf32_Sym, st_name), name);
  put32(file, at + offsetof(Elf32_Sym, st_value), value);
  put32(file, at + offsetof(Elf32_Sym, st_size), 0);
  file.at(at + offsetof(Elf32_Sym, st_info)) = info;
  file.at(at + offsetof(Elf32_Sym, st_other)) = STV_DEFAULT;
  put16(file, at + offsetof(Elf32_Sym, st_shndx), section);
}

// Fills the section header at byte offset at, under the same condition as put_symbol. What link
// and info mean depends on the section type.
void put_section(std::vector<uint8_t> &file, std::size_t at, uint32_t name, uint32_t type,
                 uint32_t flags, uint32_t address, std::size_t offset, std::size_t size,
                 uint32_t link, uint32_t info, uint32_t alignment, uint32_t entry_size) {
  put32(file, at + offsetof(Elf32_Shdr, sh_name), name);
  put32(file, at + offsetof(Elf32_Shdr, sh_type), type);
  put32(file, at + offsetof(Elf32_Shdr, sh_flags), flags);
  put32(file, at + offsetof(Elf32_Shdr, sh_addr), address);
  put32(file, at + offsetof(Elf32_Shdr, sh_offset), static_cast<uint32_t>(offset));
  put32(file, at + offsetof(Elf32_Shdr, sh_size), static_cast<uint32_t>(size));
  put32(file, at + offsetof(Elf32_Shdr, sh_link), link);
  put32(file, at + offsetof(Elf32_Shdr, sh_info), info);
  put32(file, at + offsetof(Elf32_Shdr, sh_addralign), alignment);
  put32(file, at + offsetof(Elf32_Shdr, sh_entsize), entry_size);
}

}  // namespace

std::vector<uint8_t> make_elf_container(std::span<const uint8_t> image) {
  // Besides keeping the image below LINK_BASE, this bound makes the cast below lossless and keeps
  // LOAD_ADDRESS + length from wrapping. An empty image passes.
  if (image.size() > KERNEL_SIZE_MAX)
    throw image_error("internal error: image larger than the room below LINK_BASE");
  const auto length = static_cast<uint32_t>(image.size());

  string_table names;
  const uint32_t startup_name = names.add("startup");
  const uint32_t start_name = names.add("loader_image_start");
  const uint32_t end_name = names.add("loader_image_end");
  const uint32_t length_name = names.add("loader_image_length");
  string_table section_names;
  const uint32_t text_name = section_names.add(".text");
  const uint32_t symtab_name = section_names.add(".symtab");
  const uint32_t strtab_name = section_names.add(".strtab");
  const uint32_t shstrtab_name = section_names.add(".shstrtab");

  // Headers, then the image at its page-aligned offset, then the tables.
  std::vector<uint8_t> file(CONTAINER_IMAGE_OFFSET, 0);
  file.insert(file.end(), image.begin(), image.end());
  // The padding aligns the symbol table and is not counted in length, so neither the segment nor
  // .text includes it. A 10-byte image ends at 0x100A and the symbol table starts at 0x100C.
  file.resize(align4(file.size()), 0);
  const std::size_t symtab_offset = file.size();
  constexpr std::size_t symbol_count = 6;  // null, .text, startup, three markers
  // Index of the first symbol that is not local. It goes into the symbol table's sh_info and must
  // change if another local symbol is added.
  constexpr std::size_t first_global = 2;
  // The zero fill also supplies symbol 0, the null entry ELF requires, so that one is never
  // written explicitly.
  file.resize(file.size() + symbol_count * sizeof(Elf32_Sym), 0);
  const std::size_t strtab_offset = file.size();
  append(file, names.bytes);
  // String tables have no alignment need and follow each other directly. For the 10-byte image,
  // .strtab is 65 bytes at 0x106C, so this one starts at 0x10AD.
  const std::size_t shstrtab_offset = file.size();
  append(file, section_names.bytes);
  file.resize(align4(file.size()), 0);
  const std::size_t section_table = file.size();
  // Header 0 stays all zero as the required null section.
  file.resize(file.size() + SECTION_COUNT * sizeof(Elf32_Shdr), 0);

  // ELF header.
  std::copy_n(ELFMAG, SELFMAG, file.begin());
  file[EI_CLASS] = ELFCLASS32;
  file[EI_DATA] = ELFDATA2MSB;
  file[EI_VERSION] = EV_CURRENT;
  file[EI_OSABI] = ELFOSABI_SYSV;
  file[EI_ABIVERSION] = 0;
  put16(file, offsetof(Elf32_Ehdr, e_type), ET_EXEC);
  put16(file, offsetof(Elf32_Ehdr, e_machine), EM_MIPS);
  put32(file, offsetof(Elf32_Ehdr, e_version), EV_CURRENT);
  // Execution starts at the load address, not at LINK_BASE: the image has to run first from where
  // it was loaded.
  put32(file, offsetof(Elf32_Ehdr, e_entry), LOAD_ADDRESS);
  // The single program header directly follows the ELF header, well inside the zeroed space in
  // front of the image.
  put32(file, offsetof(Elf32_Ehdr, e_phoff), sizeof(Elf32_Ehdr));
  put32(file, offsetof(Elf32_Ehdr, e_shoff), static_cast<uint32_t>(section_table));
  put32(file, offsetof(Elf32_Ehdr, e_flags), 0);
  put16(file, offsetof(Elf32_Ehdr, e_ehsize), sizeof(Elf32_Ehdr));
  put16(file, offsetof(Elf32_Ehdr, e_phentsize), sizeof(Elf32_Phdr));
  put16(file, offsetof(Elf32_Ehdr, e_phnum), 1);
  put16(file, offsetof(Elf32_Ehdr, e_shentsize), sizeof(Elf32_Shdr));
  // The count includes the null section, so it is 5.
  put16(file, offsetof(Elf32_Ehdr, e_shnum), SECTION_COUNT);
  put16(file, offsetof(Elf32_Ehdr, e_shstrndx), SHSTRTAB);

  // The one segment: the image where the previous stage loads it. No BSS in it.
  const std::size_t segment = sizeof(Elf32_Ehdr);
  put32(file, segment + offsetof(Elf32_Phdr, p_type), PT_LOAD);
  put32(file, segment + offsetof(Elf32_Phdr, p_offset), CONTAINER_IMAGE_OFFSET);
  put32(file, segment + offsetof(Elf32_Phdr, p_vaddr), LOAD_ADDRESS);
  put32(file, segment + offsetof(Elf32_Phdr, p_paddr), LOAD_ADDRESS);
  put32(file, segment + offsetof(Elf32_Phdr, p_filesz), length);
  // Equal to the file size, so a loader has nothing to zero behind the image.
  put32(file, segment + offsetof(Elf32_Phdr, p_memsz), length);
  put32(file, segment + offsetof(Elf32_Phdr, p_flags), PF_R | PF_X);
  // ELF requires the file offset and the address to agree modulo this alignment. The offset is
  // 0x1000, so LOAD_ADDRESS must be a multiple of 0x1000.
  put32(file, segment + offsetof(Elf32_Phdr, p_align), 0x1000);

  // Symbols: locals first, then the globals.
  const auto symbol = [&](std::size_t index) { return symtab_offset + index * sizeof(Elf32_Sym); };
  // A section symbol conventionally has no name of its own, hence name offset 0.
  put_symbol(file, symbol(1), 0, LOAD_ADDRESS, ELF32_ST_INFO(STB_LOCAL, STT_SECTION), TEXT);
  put_symbol(file, symbol(2), startup_name, LOAD_ADDRESS, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE),
             TEXT);
  put_symbol(file, symbol(3), start_name, LOAD_ADDRESS, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE),
             TEXT);
  // The end marker is the address just past the last byte, so end minus start equals the length.
  put_symbol(file, symbol(4), end_name, LOAD_ADDRESS + length,
             ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), TEXT);
  // The value is a byte count, not an address. SHN_ABS ties it to no section, so moving .text
  // would not change it.
  put_symbol(file, symbol(5), length_name, length, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE),
             SHN_ABS);

  const auto header = [&](std::size_t index) { return section_table + index * sizeof(Elf32_Shdr); };
  put_section(file, header(TEXT), text_name, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
              LOAD_ADDRESS, CONTAINER_IMAGE_OFFSET, length, 0, 0, 1, 0);
  // The link field names the table that holds the symbols' names, and info gives the first global
  // symbol's index.
  put_section(file, header(SYMTAB), symtab_name, SHT_SYMTAB, 0, 0, symtab_offset,
              symbol_count * sizeof(Elf32_Sym), STRTAB, first_global, 4, sizeof(Elf32_Sym));
  put_section(file, header(STRTAB), strtab_name, SHT_STRTAB, 0, 0, strtab_offset,
              names.bytes.size(), 0, 0, 1, 0);
  put_section(file, header(SHSTRTAB), shstrtab_name, SHT_STRTAB, 0, 0, shstrtab_offset,
              section_names.bytes.size(), 0, 0, 1, 0);
  return file;
}

}  // namespace image
