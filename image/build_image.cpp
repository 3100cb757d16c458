/*
 * Turns a kernel, or a ready-made compressed stream, into the loader's output files. build_image
 * makes the user's paths absolute, creates the output directory and a staging directory inside it,
 * and hands over to build_in. There the stream is produced or copied, its header checked, then
 * converted to an object, linked behind the loader and compared with the linked bytes. The outputs
 * are written in staging and renamed into place as the last step, so a refusal before then
 * publishes nothing. If anything throws after staging begins, build_image deletes the outputs, old
 * ones included, and passes the exception on.
 */
#include "build_image.h"

#include <system_error>

#include "boot/image_layout.h"
#include "elf_container.h"
#include "files.h"
#include "image_error.h"
#include "image_map.h"
#include "linked_image.h"
#include "process.h"
#include "stream_header.h"
#include "text.h"

namespace image {

namespace fs = std::filesystem;

namespace {

// Fixed names inside the staging directory: objcopy derives symbol names from its input's
// name, so nothing about the user's paths reaches the link.
constexpr const char *STREAM_FILE = "stream.lzma";
constexpr const char *STREAM_OBJECT = "stream.o";
constexpr const char *LINKED_FILE = "linked.elf";

// Refuses a kernel that cannot fit between LOAD_ADDRESS and LINK_BASE; returns its size.
uint32_t check_kernel_file(const fs::path &kernel) {
  // The error_code overloads keep the filesystem calls from throwing, so each failure becomes an
  // image_error that names the kernel.
  std::error_code error;
  // fs::status follows symbolic links, so a link to a regular file is accepted.
  const auto status = fs::status(kernel, error);
  if (error || !fs::exists(status))
    throw image_error(kernel.string() + ": kernel not found");
  if (!fs::is_regular_file(status)) throw image_error(kernel.string() + ": kernel is not a file");
  const uintmax_t size = fs::file_size(kernel, error);
  if (error) throw image_error(kernel.string() + ": cannot read the kernel's size");
  if (size == 0) throw image_error(kernel.string() + ": kernel is empty");
  // A kernel of exactly KERNEL_SIZE_MAX bytes still passes: it ends right where the loader begins.
  if (size > KERNEL_SIZE_MAX)
    throw image_error(kernel.string() + ": kernel is " + size_text(size) +
                      " bytes, more than the " + size_text(KERNEL_SIZE_MAX) +
                      " bytes from " + hex(LOAD_ADDRESS) + " up to the loader at " +
                      hex(LINK_BASE));
  // The cast loses nothing, because the size was just bounded by the distance between two 32-bit
  // addresses.
  return static_cast<uint32_t>(size);
}

// The compressor runs inside directory, so kernel and out must be absolute. With the default
// options the switches are -lc1 -lp2 -pb2 -d23, the last giving a dictionary of 2^23 bytes.
void compress_kernel(const build_options &options, const fs::path &kernel, const fs::path &out,
                     const fs::path &directory) {
  run_checked("compressing " + kernel.string(),
              {options.compressor.string(), "e", kernel.string(), out.string(),
               "-lc" + std::to_string(options.lc), "-lp" + std::to_string(options.lp),
               "-pb" + std::to_string(options.pb), "-d" + std::to_string(options.dictionary_log2)},
              directory);
  // Checked here so that a missing stream is blamed on the compressor, not reported later as a
  // file that read_file cannot open.
  if (!fs::exists(out))
    throw image_error("compressing " + kernel.string() + ": " + options.compressor.string() +
                      " wrote no stream");
}

// Old outputs must not outlive a refused build: whoever boots DIR/loader.elf next would
// boot an image that does not match what was asked for.
void remove_outputs(const fs::path &out) {
  // This runs while a build error is being handled. A file that is absent or cannot be removed
  // must not replace that error with its own.
  std::error_code ignored;
  // The container goes first, the reverse of the order in which build_in publishes, so that no
  // loader.elf is left without its companions if removal stops halfway.
  for (const char *name : {IMAGE_ELF, IMAGE_BIN, IMAGE_MAP}) fs::remove(out / name, ignored);
}

// Needs absolute paths in options and an empty staging directory. With no kernel set,
// options.stream is dereferenced without a test, so the caller must have set one of the two.
build_result build_in(const build_options &options, const fs::path &staging) {
  const fs::path stream_file = staging / STREAM_FILE;
  // Stays empty for a ready-made stream, which has no kernel file to compare its header with.
  std::optional<uint32_t> kernel_size;
  std::string source;
  if (options.kernel) {
    const fs::path kernel = fs::absolute(*options.kernel);
    kernel_size = check_kernel_file(kernel);
    compress_kernel(options, kernel, stream_file, staging);
    source = "kernel " + kernel.string();
  } else {
    const fs::path stream = fs::absolute(*options.stream);
    if (!fs::is_regular_file(stream)) throw image_error(stream.string() + ": stream not found");
    // The copy takes the fixed name that the objcopy step expects, so from here on both kinds of
    // input follow the same path.
    fs::copy_file(stream, stream_file);
    source = "stream " + stream.string();
  }
  const std::string stream_name = options.kernel ? "stream of " + options.kernel->string()
                                                 : options.stream->string();

  const std::vector<uint8_t> stream = read_file(stream_file);
  const stream_header header = read_stream_header(stream, stream_name);
  // Catches a stream whose header disagrees with the file just compressed, including one that
  // marks its decoded size as unknown.
  if (kernel_size && header.decoded_size != *kernel_size)
    throw image_error(stream_name + ": header gives a decoded size of " +
                      std::to_string(header.decoded_size) + " bytes, the kernel is " +
                      std::to_string(*kernel_size));

  // The loader checks the workspace against RAM_END itself, so the link gets it. A RAM that
  // cannot hold even a code-less loader's workspace is refused here, before ld's terser
  // account of it.
  const uint64_t ram_end = 0x80000000 + options.ram_size;
  // A lower bound that leaves out the loader's code, so passing it proves nothing yet; the exact
  // check follows the link. With the default RAM size of 32 MiB, ram_end is 0x82000000.
  const uint64_t lowest_workspace_end = uint64_t{LINK_BASE} + stream.size() + 32 +
                                        BOOT_STACK_SIZE + workspace_size(header.lc, header.lp);
  if (lowest_workspace_end > ram_end)
    throw image_error(stream_name + ": with lc " + std::to_string(header.lc) + " and lp " +
                      std::to_string(header.lp) + " the decoder's workspace ends at " +
                      hex(lowest_workspace_end) + " or later, beyond the end of RAM at " +
                      hex(ram_end) + " (RAM size " + size_text(options.ram_size) + ")");

  // The file names are relative to staging, which is the working directory here. Alignment 1 keeps
  // the section from asking for padding in front of the stream.
  run_checked("converting the stream to an object",
              {options.objcopy.string(), "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
               "--rename-section", ".data=.stream,alloc,load,readonly,data,contents",
               "--set-section-alignment", ".stream=1", STREAM_FILE, STREAM_OBJECT},
              staging);
  // A section the linker script does not place, or any linker warning, fails the build instead of
  // quietly changing the image's layout.
  run_checked("linking the loader with " + stream_name,
              {options.linker.string(), "-EB", "-G0", "-nostdlib", "--gc-sections",
               "--orphan-handling=error", "--fatal-warnings", "--defsym=RAM_END=" + hex(ram_end),
               "-T",
               fs::absolute(options.linker_script).string(), "-o", LINKED_FILE,
               fs::absolute(options.loader_object).string(), STREAM_OBJECT},
              staging);

  const linked_image linked = read_linked_image(staging / LINKED_FILE);
  image_map map{};
  map.stream_start = linked.symbol("STREAM_START");
  map.image_end = linked.symbol("IMAGE_END");
  map.bss_start = linked.symbol("BSS_START");
  map.bss_end = linked.symbol("BSS_END");
  map.stack_top = linked.symbol("STACK_TOP");
  map.boot_main = linked.symbol("boot_main");
  map.kernel_size = static_cast<uint32_t>(header.decoded_size);
  map.properties = header.properties;
  // The decoder's workspace starts at the top of the stack, behind everything the linker placed,
  // so its end is computed here rather than read from a symbol.
  map.workspace_end = map.stack_top + workspace_size(header.lc, header.lp);
  map.ram_end = ram_end;
  // The container's entry point is simply the image's first byte, so any other code placed there
  // would run in place of startup.
  if (linked.symbol("startup") != LINK_BASE)
    throw image_error("linked loader: startup is not the image's first instruction");
  // The lengths are compared first, then the contents. An address becomes an index into
  // linked.bytes by subtracting LINK_BASE, which relies on those bytes starting at LINK_BASE.
  if (map.image_end - map.stream_start != stream.size() ||
      !std::equal(stream.begin(), stream.end(),
                  linked.bytes.begin() + (map.stream_start - LINK_BASE)))
    throw image_error("linked loader: the stream is not the end of the image");
  // The final check, now with the loader's real size included. A workspace that ends exactly at
  // the end of RAM is accepted.
  if (map.workspace_end > map.ram_end)
    throw image_error(stream_name + ": with lc " + std::to_string(header.lc) + " and lp " +
                      std::to_string(header.lp) + " the decoder's workspace ends at " +
                      hex(map.workspace_end) + ", beyond the end of RAM at " + hex(map.ram_end) +
                      " (RAM size " + size_text(options.ram_size) + ")");

  // All three files are complete in staging before the first rename, so a failed write cannot
  // leave a partial file under a final name.
  write_file(staging / IMAGE_BIN, linked.bytes);
  write_file(staging / IMAGE_ELF, make_elf_container(linked.bytes));
  write_file(staging / IMAGE_MAP, format_image_map(map, source));
  // The container last, so that a loader.elf on disk always has its .bin and .map beside it.
  for (const char *name : {IMAGE_MAP, IMAGE_BIN, IMAGE_ELF})
    fs::rename(staging / name, options.out / name);
  return {static_cast<uint32_t>(linked.bytes.size()), map.kernel_size};
}

// Helpers run inside the staging directory, so every path the user gave relative to where
// the tool was started must be made absolute first. A bare program name stays a name and is
// looked up in PATH.
build_options with_absolute_paths(build_options options) {
  // Only a path with a directory part is changed: "tools/ld" becomes absolute, while "ld" is left
  // for the PATH search.
  const auto absolute = [](std::filesystem::path &path) {
    if (path.has_parent_path()) path = fs::absolute(path);
  };
  options.out = fs::absolute(options.out);
  if (options.kernel) *options.kernel = fs::absolute(*options.kernel);
  if (options.stream) *options.stream = fs::absolute(*options.stream);
  for (auto *program : {&options.compressor, &options.linker, &options.objcopy}) absolute(*program);
  options.loader_object = fs::absolute(options.loader_object);
  options.linker_script = fs::absolute(options.linker_script);
  return options;
}

}  // namespace

// The options are copied and made absolute before any helper changes its working directory; the
// caller's copy stays as given.
build_result build_image(const build_options &given) {
  const build_options options = with_absolute_paths(given);
  std::error_code error;
  // A directory that already exists is no error. A failure here comes before the try block, so it
  // removes no outputs.
  fs::create_directories(options.out, error);
  if (error || !fs::is_directory(options.out))
    throw image_error(options.out.string() + ": cannot create the output directory");
  try {
    // Staging lies inside the output directory so that the final renames stay on one filesystem.
    // Its destructor runs before the catch block below, so staging is already cleaned up when the
    // outputs are removed.
    const staging_directory staging(options.out);
    return build_in(options, staging.path());
  } catch (...) {
    remove_outputs(options.out);
    throw;
  }
}

}  // namespace image
