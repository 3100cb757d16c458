#pragma once
// The loader as ld linked it for LINK_BASE: its code, its strings and its symbols, read
// from the linked ELF (boot-cost links it again the way the image tool does).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct section {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

struct symbol {
  uint32_t value = 0;
  uint32_t size = 0;
  bool function = false;
  std::string base_name;  // demangled, without namespace, template arguments or parameters
};

struct loader_layout {
  section text;    // .text: the code
  section rodata;  // .rodata: the strings
  std::map<std::string, symbol> symbols;  // by link name

  // The symbol's value; throws std::runtime_error naming it if the loader lacks it.
  const symbol &at(const std::string &name) const;
};

// Throws std::runtime_error naming the file and the problem.
loader_layout read_loader_layout(const std::filesystem::path &file);

// "(anonymous namespace)::send_text_field(char*, ...)" gives "send_text_field";
// a C name is its own base name.
std::string base_name(const std::string &link_name);

}  // namespace bench
