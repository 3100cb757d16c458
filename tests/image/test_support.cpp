/*
 * Runs programs for the tests, prepares their input files and decodes what they leave behind. A
 * test usually makes a scratch directory, writes a kernel, stream or script into it, starts the
 * tool through run, and then reads the map or the raw bytes back. Child processes are started
 * directly from an argument vector, and their exit status and combined output come back as one
 * result. Multi-byte values in images and ELF files are assembled byte by byte as big-endian, so
 * the host's byte order does not matter.
 */
#include "test_support.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <elf.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace image_test {

scratch_directory::scratch_directory() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and the result
  // is read back from it.
  std::string pattern = (fs::temp_directory_path() / "image test XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch directory");
  path_ = pattern;
}

scratch_directory::~scratch_directory() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// argv[0] must be a path to the program, since execv does not search PATH. Arguments arrive
// exactly as given because no shell takes part.
run_result run(const std::vector<std::string> &argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<char *> arguments;
  // These pointers borrow the strings in argv, which outlive the call; execv needs the null entry
  // that follows.
  for (const auto &argument : argv) arguments.push_back(const_cast<char *>(argument.c_str()));
  arguments.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(arguments[0], arguments.data());
    // Reached only if execv fails. _exit ends the child without flushing buffers or running exit
    // handlers copied from the test process.
    _exit(127);
  }
  // The parent must drop its write end, or the read loop would never see the end of the output.
  close(fds[1]);
  run_result result{-1, {}};
  char buffer[4096];
  ssize_t count;
  while ((count = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, count);
  close(fds[0]);
  int status = 0;
  // Waiting comes after reading to the end: a child that fills the pipe would block forever if the
  // parent waited first.
  waitpid(child, &status, 0);
  // A child killed by a signal has no exit status and is reported as -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

run_result run_tool(const std::vector<std::string> &arguments) {
  std::vector<std::string> argv{LOADER_IMAGE_TOOL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(argv);
}

std::vector<uint8_t> read_bytes(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path &file, const std::vector<uint8_t> &bytes) {
  // Opening truncates an existing file, so tests can reuse one path for several streams; an empty
  // vector leaves an empty file.
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path &file, const std::string &text, bool executable) {
  // The temporary stream closes at the end of this statement, so a script is complete and no
  // longer open for writing when it is run.
  std::ofstream(file) << text;
  if (executable) fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

std::map<std::string, uint64_t> read_map(const fs::path &file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::map<std::string, uint64_t> values;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, value;
    fields >> name >> value;
    // Values are read as hexadecimal with or without 0x, so 10 means 16. A name without a value
    // makes stoull throw.
    values[name] = std::stoull(value, nullptr, 16);
  }
  return values;
}

std::vector<uint8_t> make_stream(uint8_t properties, uint64_t decoded_size, std::size_t payload) {
  // After the properties byte comes the dictionary size, least significant byte first: 0x00800000,
  // or 8 MiB. The decoded size follows in the same order, so 1000 is stored as E8 03 and six zero
  // bytes.
  std::vector<uint8_t> stream{properties, 0x00, 0x00, 0x80, 0x00};
  for (int byte = 0; byte < 8; ++byte) stream.push_back(static_cast<uint8_t>(decoded_size >> 8 * byte));
  for (std::size_t index = 0; index < payload; ++index)
    stream.push_back(static_cast<uint8_t>(index * 37 + 11));
  return stream;
}

fs::path fake_compressor(const fs::path &directory, const std::vector<uint8_t> &stream) {
  write_bytes(directory / "fake output.lzma", stream);
  const fs::path script = directory / "fake compressor";
  // The tool calls its compressor as e IN OUT, so $3 is the output path; the prepared stream is
  // found beside the script through $0.
  write_text(script, "#!/bin/sh\n# e IN OUT options...\ncp \"$(dirname \"$0\")/fake output.lzma\" \"$3\"\n",
             true);
  return script;
}

bool holds_no_image(const fs::path &directory) {
  if (!fs::exists(directory)) return true;
  for (const auto &entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("loader.") || name.starts_with(".loader-image")) return false;
  }
  return true;
}

// at() throws on an offset past the end, so a truncated file fails the test instead of yielding
// stray bytes. Bytes 12 34 give 0x1234.
uint16_t be16(const std::vector<uint8_t> &bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) << 8 | bytes.at(offset + 1));
}

uint32_t be32(const std::vector<uint8_t> &bytes, std::size_t offset) {
  return uint32_t{be16(bytes, offset)} << 16 | be16(bytes, offset + 2);
}

// Fields are located with offsetof and read through be16 and be32, because the host's Elf32
// structures would misread big-endian values on a little-endian machine.
std::vector<elf_section> read_sections(const std::vector<uint8_t> &elf) {
  const uint32_t table = be32(elf, offsetof(Elf32_Ehdr, e_shoff));
  const uint16_t count = be16(elf, offsetof(Elf32_Ehdr, e_shnum));
  const uint16_t names = be16(elf, offsetof(Elf32_Ehdr, e_shstrndx));
  std::vector<elf_section> sections;
  std::vector<uint32_t> name_offsets;
  for (uint16_t index = 0; index < count; ++index) {
    const std::size_t at = table + index * sizeof(Elf32_Shdr);
    name_offsets.push_back(be32(elf, at + offsetof(Elf32_Shdr, sh_name)));
    sections.push_back({"", be32(elf, at + offsetof(Elf32_Shdr, sh_type)),
                        be32(elf, at + offsetof(Elf32_Shdr, sh_flags)),
                        be32(elf, at + offsetof(Elf32_Shdr, sh_addr)),
                        be32(elf, at + offsetof(Elf32_Shdr, sh_offset)),
                        be32(elf, at + offsetof(Elf32_Shdr, sh_size)),
                        be32(elf, at + offsetof(Elf32_Shdr, sh_link)),
                        be32(elf, at + offsetof(Elf32_Shdr, sh_info)),
                        be32(elf, at + offsetof(Elf32_Shdr, sh_addralign)),
                        be32(elf, at + offsetof(Elf32_Shdr, sh_entsize))});
  }
  // Also catches a file with no sections, where any index is out of range.
  if (names >= sections.size()) throw std::runtime_error("no section names");
  // Names need a second pass: the offset of the name table is known only once its own section
  // header has been read.
  for (std::size_t index = 0; index < sections.size(); ++index)
    sections[index].name = reinterpret_cast<const char *>(
        elf.data() + sections[names].offset + name_offsets[index]);
  return sections;
}

}  // namespace image_test
