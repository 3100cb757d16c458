// The ELF container of the default image, item by item, read with <elf.h>'s layouts.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot/image_layout.h"
#include "test_support.h"

namespace image_test {
namespace {

// One symbol table entry with its numbers decoded from big-endian. The section field is the raw
// st_shndx, so it may hold SHN_UNDEF or SHN_ABS instead of an index into sections.
struct symbol {
  std::string name;
  uint32_t value, size;
  unsigned char info, other;
  uint16_t section;
};

// Copies up to the first zero byte, so offset must lie inside bytes with a terminator after it.
std::string string_at(const std::vector<uint8_t> &bytes, std::size_t offset) {
  return reinterpret_cast<const char *>(bytes.data() + offset);
}

// Loads both default images afresh for each test. The raw image is the yardstick that the
// container's sizes, addresses and contents are compared with.
class container : public ::testing::Test {
 protected:
  void SetUp() override {
    elf = read_bytes(DEFAULT_IMAGE_ELF);
    raw = read_bytes(DEFAULT_IMAGE_BIN);
    // A fatal failure here keeps the test body from running, so the tests can read header fields
    // without repeating this check.
    ASSERT_GE(elf.size(), sizeof(Elf32_Ehdr));
    sections = read_sections(elf);
    for (const auto &each : sections) {
      if (each.type != SHT_SYMTAB) continue;
      // The loop below steps by sizeof(Elf32_Sym), which lands on entries only if the table
      // declares the same entry size.
      ASSERT_EQ(each.entry_size, sizeof(Elf32_Sym));
      // A symbol's st_name is an offset into the string table that the symbol table's link field
      // selects, so the name lies at that section's file offset plus st_name.
      for (uint32_t at = each.offset; at < each.offset + each.size; at += sizeof(Elf32_Sym))
        symbols.push_back({string_at(elf, sections.at(each.link).offset +
                                              be32(elf, at + offsetof(Elf32_Sym, st_name))),
                           be32(elf, at + offsetof(Elf32_Sym, st_value)),
                           be32(elf, at + offsetof(Elf32_Sym, st_size)),
                           elf.at(at + offsetof(Elf32_Sym, st_info)),
                           elf.at(at + offsetof(Elf32_Sym, st_other)),
                           be16(elf, at + offsetof(Elf32_Sym, st_shndx))});
    }
  }

  std::vector<uint8_t> elf, raw;
  std::vector<elf_section> sections;
  // Kept in table order, with the null symbol at index 0; the symbol test relies on these
  // positions.
  std::vector<symbol> symbols;
};

TEST_F(container, header_is_big_endian_mips_executable_entered_at_load_address) {
  EXPECT_EQ(0, std::memcmp(elf.data(), ELFMAG, SELFMAG));
  EXPECT_EQ(elf[EI_CLASS], ELFCLASS32);
  EXPECT_EQ(elf[EI_DATA], ELFDATA2MSB);
  EXPECT_EQ(elf[EI_VERSION], EV_CURRENT);
  EXPECT_EQ(elf[EI_OSABI], ELFOSABI_SYSV);
  EXPECT_EQ(elf[EI_ABIVERSION], 0);
  EXPECT_EQ(be16(elf, offsetof(Elf32_Ehdr, e_type)), ET_EXEC);
  EXPECT_EQ(be16(elf, offsetof(Elf32_Ehdr, e_machine)), EM_MIPS);
  EXPECT_EQ(be32(elf, offsetof(Elf32_Ehdr, e_version)), 1u);
  EXPECT_EQ(be32(elf, offsetof(Elf32_Ehdr, e_flags)), 0u);
  EXPECT_EQ(be32(elf, offsetof(Elf32_Ehdr, e_entry)), LOAD_ADDRESS);
  EXPECT_EQ(be16(elf, offsetof(Elf32_Ehdr, e_ehsize)), sizeof(Elf32_Ehdr));
  EXPECT_EQ(be16(elf, offsetof(Elf32_Ehdr, e_phentsize)), sizeof(Elf32_Phdr));
  EXPECT_EQ(be16(elf, offsetof(Elf32_Ehdr, e_shentsize)), sizeof(Elf32_Shdr));
}

TEST_F(container, one_read_execute_segment_holds_exactly_the_image) {
  ASSERT_EQ(be16(elf, offsetof(Elf32_Ehdr, e_phnum)), 1);
  const std::size_t at = be32(elf, offsetof(Elf32_Ehdr, e_phoff));
  EXPECT_EQ(be32(elf, at + offsetof(Elf32_Phdr, p_type)), PT_LOAD);
  // ELF wants file offset and virtual address to agree modulo the alignment. With 0x1000 for both
  // offset and alignment, LOAD_ADDRESS must be a multiple of 0x1000.
  EXPECT_EQ(be32(elf, at + offsetof(Elf32_Phdr, p_offset)), 0x1000u);
  EXPECT_EQ(be32(elf, at + offsetof(Elf32_Phdr, p_vaddr)), LOAD_ADDRESS);
  EXPECT_EQ(be32(elf, at + offsetof(Elf32_Phdr, p_paddr)), LOAD_ADDRESS);
  EXPECT_EQ(be32(elf, at + offsetof(Elf32_Phdr, p_filesz)), raw.size());
  // Equal file and memory sizes mean the segment asks for no zero-filled tail.
  EXPECT_EQ(be32(elf, at + offsetof(Elf32_Phdr, p_memsz)), raw.size());
  EXPECT_EQ(be32(elf, at + offsetof(Elf32_Phdr, p_flags)), uint32_t{PF_R | PF_X});
  EXPECT_EQ(be32(elf, at + offsetof(Elf32_Phdr, p_align)), 0x1000u);
  // Must be fatal: the comparison below would otherwise read past the end of a short file.
  ASSERT_GE(elf.size(), 0x1000 + raw.size());
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), elf.begin() + 0x1000));
}

TEST_F(container, sections_are_text_and_the_three_tables_only) {
  // Fatal, because everything below indexes the sections by fixed position.
  ASSERT_EQ(sections.size(), 5u);
  EXPECT_EQ(sections[0].type, SHT_NULL);
  EXPECT_EQ(sections[0].size, 0u);

  const auto &text = sections[1];
  EXPECT_EQ(text.name, ".text");
  EXPECT_EQ(text.type, SHT_PROGBITS);
  EXPECT_EQ(text.flags, uint32_t{SHF_ALLOC | SHF_EXECINSTR});
  EXPECT_EQ(text.address, LOAD_ADDRESS);
  EXPECT_EQ(text.offset, 0x1000u);
  EXPECT_EQ(text.size, raw.size());
  EXPECT_EQ(text.alignment, 1u);
  const std::vector<uint8_t> text_bytes(elf.begin() + text.offset,
                                        elf.begin() + text.offset + text.size);
  EXPECT_EQ(text_bytes, raw);

  EXPECT_EQ(sections[2].name, ".symtab");
  EXPECT_EQ(sections[2].type, SHT_SYMTAB);
  EXPECT_EQ(sections[2].link, 3u);
  EXPECT_EQ(sections[2].info, 2u);  // index of the first global symbol
  EXPECT_EQ(sections[3].name, ".strtab");
  EXPECT_EQ(sections[3].type, SHT_STRTAB);
  EXPECT_EQ(sections[4].name, ".shstrtab");
  EXPECT_EQ(sections[4].type, SHT_STRTAB);
  EXPECT_EQ(be16(elf, offsetof(Elf32_Ehdr, e_shstrndx)), 4);
  for (std::size_t index = 2; index < sections.size(); ++index) {
    // Without SHF_ALLOC these tables take no memory at run time; they exist only in the file.
    EXPECT_EQ(sections[index].flags, 0u) << sections[index].name;
    // The sum is taken in 64 bits, since in 32 bits an offset of 0xFFFFFFF0 plus a size of 0x20
    // would wrap to 0x10 and pass.
    EXPECT_LE(uint64_t{sections[index].offset} + sections[index].size, elf.size());
  }
}

TEST_F(container, symbols_mark_startup_and_the_image_bounds) {
  ASSERT_EQ(symbols.size(), 6u);
  EXPECT_EQ(symbols[0].name, "");
  EXPECT_EQ(symbols[0].info, 0);
  EXPECT_EQ(symbols[0].section, SHN_UNDEF);

  EXPECT_EQ(symbols[1].info, ELF32_ST_INFO(STB_LOCAL, STT_SECTION));
  EXPECT_EQ(symbols[1].section, 1);

  struct expected_symbol {
    const char *name;
    uint32_t value;
    uint16_t section;
  };
  const uint32_t length = static_cast<uint32_t>(raw.size());
  // The end symbol is one past the last byte. The length is a plain number, not an address, so it
  // is absolute and would not move with .text.
  const expected_symbol globals[] = {
      {"startup", LOAD_ADDRESS, 1},
      {"loader_image_start", LOAD_ADDRESS, 1},
      {"loader_image_end", LOAD_ADDRESS + length, 1},
      {"loader_image_length", length, SHN_ABS},
  };
  // Globals start at index 2, after the null and section symbols, which agrees with the symbol
  // table's info field.
  for (std::size_t index = 0; index < std::size(globals); ++index) {
    const symbol &actual = symbols[2 + index];
    SCOPED_TRACE(globals[index].name);
    EXPECT_EQ(actual.name, globals[index].name);
    EXPECT_EQ(actual.value, globals[index].value);
    EXPECT_EQ(actual.size, 0u);
    EXPECT_EQ(actual.info, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE));
    EXPECT_EQ(actual.other, STV_DEFAULT);
    EXPECT_EQ(actual.section, globals[index].section);
  }
}

TEST_F(container, default_stream_header_carries_the_default_properties_and_kernel_size) {
  const auto map = read_map(DEFAULT_IMAGE_MAP);
  // The map gives link addresses, while the container uses load addresses for the same bytes. The
  // raw image begins at LINK_BASE, so subtracting that yields the file offset.
  const std::size_t stream = map.at("STREAM_START") - LINK_BASE;
  const std::vector<uint8_t> kernel = read_bytes(SAMPLE_KERNEL);
  ASSERT_GE(raw.size(), stream + 13);
  const std::vector<uint8_t> properties_and_dictionary(raw.begin() + stream,
                                                       raw.begin() + stream + 5);
  // 0x6D is 109 = (2 * 5 + 2) * 9 + 1, so pb 2, lp 2, lc 1. The next four bytes are the
  // little-endian dictionary size 0x00800000, 8 MiB.
  EXPECT_EQ(properties_and_dictionary, (std::vector<uint8_t>{0x6D, 0x00, 0x00, 0x80, 0x00}));
  uint64_t size = 0;
  // The size is little-endian, so it is built from its top byte down: stored bytes 21 05 F3 and
  // five zeros grow through 0xF3 and 0xF305 to 0xF30521, or 15926561.
  for (int byte = 7; byte >= 0; --byte) size = size << 8 | raw[stream + 5 + byte];
  EXPECT_EQ(size, kernel.size());
  EXPECT_EQ(map.at("KERNEL_SIZE"), kernel.size());
}

}  // namespace
}  // namespace image_test
