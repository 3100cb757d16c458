/*
 * Reads a linked big-endian 32-bit MIPS ELF file into a loader_layout: the bytes and addresses of
 * .text and .rodata, and the defined symbols by link name. read_loader_layout takes the whole file
 * into memory, collects the section headers first, because section and symbol names are looked up
 * through other sections, and then goes over them once. Multi-byte fields go through reader, which
 * checks bounds and puts the bytes together itself, so the host's byte order does not matter.
 * base_name reduces each symbol to the short name that phases are matched by.
 */
#include "bench/loader_layout.h"

#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace bench {
namespace {

constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint8_t STT_FUNC = 2;

struct reader {
  const std::vector<uint8_t> &file;
  const std::string &name;

  // Compares by subtraction, as offset + length could wrap: in a file of 100 bytes, 4 bytes at 96
  // pass and 4 at 97 throw.
  void need(uint64_t offset, uint64_t length) const {
    if (offset > file.size() || length > file.size() - offset)
      throw std::runtime_error(name + ": truncated ELF file");
  }
  uint32_t u32(uint64_t offset) const {
    need(offset, 4);
    return uint32_t{file[offset]} << 24 | uint32_t{file[offset + 1]} << 16 |
           uint32_t{file[offset + 2]} << 8 | file[offset + 3];
  }
  uint16_t u16(uint64_t offset) const {
    need(offset, 2);
    return static_cast<uint16_t>(file[offset] << 8 | file[offset + 1]);
  }
  std::string text(uint64_t table, uint64_t table_size, uint32_t index) const {
    if (index >= table_size) throw std::runtime_error(name + ": string index out of its table");
    need(table, table_size);
    std::string out;
    for (uint64_t i = table + index; i < table + table_size && file[i] != 0; ++i)
      out.push_back(static_cast<char>(file[i]));
    return out;
  }
};

struct section_header {
  uint32_t name, type, address, offset, size, link;
};

}  // namespace

std::string base_name(const std::string &link_name) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, so free must release it; on failure the link name
  // is kept.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(link_name.c_str(), nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : link_name;
  // This prefix goes first: it starts with a parenthesis, so the cut below would leave nothing of
  // the name.
  for (const std::string anonymous = "(anonymous namespace)::";
       name.starts_with(anonymous);)
    name.erase(0, anonymous.size());
  name = name.substr(0, name.find_first_of("(<"));
  if (const auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

const symbol &loader_layout::at(const std::string &name) const {
  const auto it = symbols.find(name);
  if (it == symbols.end()) throw std::runtime_error("the loader has no symbol " + name);
  return it->second;
}

loader_layout read_loader_layout(const std::filesystem::path &path) {
  const std::string name = path.string();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(name + ": cannot open");
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const reader r{file, name};
  r.need(0, 52);
  if (file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F' || file[4] != 1 ||
      file[5] != 2 || r.u16(18) != 8)
    throw std::runtime_error(name + ": not a 32-bit big-endian MIPS ELF file");

  const uint32_t table = r.u32(32);
  const uint16_t entry_size = r.u16(46), count = r.u16(48), names_index = r.u16(50);
  // Entries longer than the 40 bytes of a 32-bit section header are accepted, since entry_size is
  // the stride.
  if (entry_size < 40 || names_index >= count)
    throw std::runtime_error(name + ": bad section header table");
  std::vector<section_header> headers;
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t at = table + uint64_t{i} * entry_size;
    headers.push_back({r.u32(at), r.u32(at + 4), r.u32(at + 12), r.u32(at + 16), r.u32(at + 20),
                       r.u32(at + 24)});
  }
  // Taken only now that headers is complete; push_back could move the elements from under a
  // reference.
  const section_header &names = headers[names_index];

  loader_layout layout;
  bool have_text = false, have_rodata = false;
  for (const section_header &h : headers) {
    const std::string section_name = r.text(names.offset, names.size, h.name);
    if (section_name == ".text" || section_name == ".rodata") {
      r.need(h.offset, h.size);
      section &s = section_name == ".text" ? layout.text : layout.rodata;
      s.address = h.address;
      s.bytes.assign(file.begin() + h.offset, file.begin() + h.offset + h.size);
      (section_name == ".text" ? have_text : have_rodata) = true;
    }
    if (h.type != SHT_SYMTAB) continue;
    if (h.link >= count) throw std::runtime_error(name + ": symbol table without strings");
    const section_header &strings = headers[h.link];
    // Entry 0 of a symbol table is the null symbol, so a table of 48 bytes gives the entries at 16
    // and 32.
    for (uint64_t at = h.offset + 16; at + 16 <= uint64_t{h.offset} + h.size; at += 16) {
      const std::string symbol_name = r.text(strings.offset, strings.size, r.u32(at));
      if (symbol_name.empty() || r.u16(at + 14) == 0) continue;  // unnamed or undefined
      r.need(at, 16);
      layout.symbols[symbol_name] = {r.u32(at + 4), r.u32(at + 8), (file[at + 12] & 0xF) == STT_FUNC,
                                     base_name(symbol_name)};
    }
  }
  if (!have_text) throw std::runtime_error(name + ": no .text section");
  // A loader without .rodata is allowed; an empty one placed right after the code still passes
  // boot-cost's comparison with the image.
  if (!have_rodata) layout.rodata.address = layout.text.address + layout.text.bytes.size();
  return layout;
}

}  // namespace bench
