// Every refusal of the image build: a message naming the file and the limit, a non-zero
// status, and no image left in the output directory, not even one from an earlier build.
#include <gtest/gtest.h>

#include <functional>

#include "boot/image_layout.h"
#include "test_support.h"

namespace image_test {
namespace {

// One row of the table. The test adds --out itself, so that the refused run uses the same
// directory as the good build before it.
struct refusal_case {
  const char *name;
  // Prepares the input in the scratch directory; returns the tool's arguments (without
  // --out) and the file that the message must name.
  std::function<std::pair<std::vector<std::string>, std::string>(const scratch_directory &)>
      prepare;
  const char *limit_text;  // what the message must say about the limit
};

// A size of 0 leaves the file empty, which is the empty_kernel case.
std::pair<std::vector<std::string>, std::string> kernel_of(const scratch_directory &scratch,
                                                           uintmax_t size) {
  const fs::path kernel = scratch / "the kernel.bin";
  // resize_file works only on an existing file, so an empty one is created first.
  write_bytes(kernel, {});
  fs::resize_file(kernel, size);  // sparse: nothing is written
  return {{"--kernel", kernel.string()}, kernel.string()};
}

// Pairs the real sample kernel with a compressor whose output is fixed, so the only thing wrong is
// the stream that comes back. The message must still name the kernel, the file the user gave.
std::pair<std::vector<std::string>, std::string> faked(const scratch_directory &scratch,
                                                       const std::vector<uint8_t> &stream) {
  const fs::path kernel = fs::path(SAMPLE_KERNEL);
  return {{"--kernel", kernel.string(), "--compressor",
           fake_compressor(scratch.path(), stream).string()},
          kernel.string()};
}

// Hands the stream to the tool directly, with no kernel and no compressor, so here the message
// must name the stream file.
std::pair<std::vector<std::string>, std::string> stream_of(const scratch_directory &scratch,
                                                           const std::vector<uint8_t> &stream) {
  const fs::path file = scratch / "the stream.lzma";
  write_bytes(file, stream);
  return {{"--stream", file.string()}, file.string()};
}

// Evaluated while the program starts, before any test runs, so the sample kernel must already
// exist then: file_size throws if it does not.
const uint64_t sample_size = fs::file_size(SAMPLE_KERNEL);

// Properties pack as (pb * 5 + lp) * 9 + lc, so the largest valid byte is (4 * 5 + 4) * 9 + 8 =
// 224 and 225 is the first invalid one. The 255 case also looks for 225, since the message has to
// state the limit and not just the value found. 24772608 is KERNEL_SIZE_MAX, 0x017A0000.
const refusal_case cases[] = {
    {"missing_kernel",
     [](const scratch_directory &scratch) {
       const std::string kernel = (scratch / "no such kernel").string();
       return std::pair<std::vector<std::string>, std::string>{{"--kernel", kernel}, kernel};
     },
     "not found"},
    {"empty_kernel", [](const scratch_directory &s) { return kernel_of(s, 0); }, "empty"},
    {"kernel_one_byte_over_the_room_below_link_base",
     [](const scratch_directory &s) { return kernel_of(s, KERNEL_SIZE_MAX + 1); }, "24772608"},
    {"header_size_not_the_kernel_length",
     [](const scratch_directory &s) { return faked(s, make_stream(0x6D, sample_size + 1, 64)); },
     "the kernel is"},
    {"header_size_with_a_high_half",
     [](const scratch_directory &s) {
       // The low 32 bits equal the real kernel size, so a check that read only those would accept
       // this header.
       return faked(s, make_stream(0x6D, (uint64_t{1} << 32) + sample_size, 64));
     },
     "high half"},
    {"properties_225", [](const scratch_directory &s) { return faked(s, make_stream(225, sample_size, 64)); },
     "225"},
    {"properties_255", [](const scratch_directory &s) { return faked(s, make_stream(255, sample_size, 64)); },
     "225"},
    {"compressor_output_shorter_than_a_header",
     [](const scratch_directory &s) { return faked(s, {0x6D, 0, 0, 0x80}); }, "13-byte header"},
    {"compressor_fails",
     [](const scratch_directory &s) {
       // The script writes no output file and exits with 3. The tool must report that number in
       // its message while its own status stays 1.
       const fs::path script = s / "failing compressor";
       write_text(script, "#!/bin/sh\necho 'out of luck' >&2\nexit 3\n", true);
       return std::pair<std::vector<std::string>, std::string>{
           {"--kernel", SAMPLE_KERNEL, "--compressor", script.string()}, SAMPLE_KERNEL};
     },
     "exit status 3"},
    {"workspace_beyond_32_mib_of_ram_at_lc8_lp4",
     [](const scratch_directory &) {
       // This workspace takes about 12 MiB (12590296 bytes in the last test here), but only 8 MiB
       // lie between LINK_BASE at 0x81800000 and the default end of RAM at 0x82000000.
       return std::pair<std::vector<std::string>, std::string>{
           {"--kernel", SAMPLE_KERNEL, "--lc", "8", "--lp", "4"}, SAMPLE_KERNEL};
     },
     "beyond the end of RAM at 0x82000000"},
    {"workspace_beyond_a_smaller_ram",
     [](const scratch_directory &) {
       // RAM starts at 0x80000000, so 0x1800000 bytes end at 0x81800000. That is LINK_BASE itself,
       // which leaves no room for anything placed from there upward.
       return std::pair<std::vector<std::string>, std::string>{
           {"--kernel", SAMPLE_KERNEL, "--ram-size", "0x1800000"}, SAMPLE_KERNEL};
     },
     "beyond the end of RAM at 0x81800000"},
    {"stream_size_zero", [](const scratch_directory &s) { return stream_of(s, make_stream(0x6D, 0, 64)); },
     "outside 1 to 24772608"},
    {"stream_size_over_the_room_below_link_base",
     [](const scratch_directory &s) { return stream_of(s, make_stream(0x6D, KERNEL_SIZE_MAX + 1, 64)); },
     "outside 1 to 24772608"},
    {"stream_size_with_a_high_half",
     [](const scratch_directory &s) { return stream_of(s, make_stream(0x6D, uint64_t{1} << 40 | 5, 64)); },
     "high half"},
    {"stream_properties_225", [](const scratch_directory &s) { return stream_of(s, make_stream(225, 1000, 64)); },
     "225"},
    {"stream_workspace_beyond_ram",
     // properties 224: lc 8, lp 4, pb 4
     [](const scratch_directory &s) { return stream_of(s, make_stream(224, 1000, 64)); },
     "beyond the end of RAM"},
};

// GoogleTest finds this through the parameter's type and prints the case name in failures; it must
// stay in the same namespace as refusal_case.
void PrintTo(const refusal_case &each, std::ostream *out) { *out << each.name; }

class refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(refusal, names_file_and_limit_fails_and_leaves_no_image) {
  const scratch_directory scratch;
  const fs::path out = scratch / "out dir";
  // An earlier good build in the same place must not survive the refused one.
  ASSERT_EQ(run_tool({"--kernel", SAMPLE_KERNEL, "--out", out.string()}).status, 0);
  ASSERT_TRUE(fs::exists(out / "loader.elf"));

  // The input is prepared only after the good build, so the second run is the only one that sees
  // it.
  auto [arguments, file] = GetParam().prepare(scratch);
  arguments.insert(arguments.end(), {"--out", out.string()});
  const run_result result = run_tool(arguments);
  // Exactly 1: a usage error would give 2, and a failing compressor's own status must not be
  // passed through.
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find(file), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(GetParam().limit_text), std::string::npos) << result.output;
  EXPECT_TRUE(holds_no_image(out));
}

// The case names become part of the test names, so each must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(image_build, refusal, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The largest kernel that fits is accepted: it ends at 0x817FFFFF, right below LINK_BASE.
TEST(limits, kernel_of_exactly_the_room_below_link_base_is_accepted) {
  const scratch_directory scratch;
  const fs::path kernel = scratch / "largest kernel.bin";
  write_bytes(kernel, {});
  fs::resize_file(kernel, KERNEL_SIZE_MAX);
  const fs::path out = scratch / "out";
  const run_result result = run_tool({"--kernel", kernel.string(), "--out", out.string()});
  ASSERT_EQ(result.status, 0) << result.output;
  const auto map = read_map(out / "loader.map");
  // KERNEL_END is exclusive: it equals LINK_BASE when the last byte lies just below it, and the
  // headroom is then 0. One byte more is the refused case in the table above.
  EXPECT_EQ(map.at("KERNEL_SIZE"), KERNEL_SIZE_MAX);
  EXPECT_EQ(map.at("KERNEL_END"), LINK_BASE);
  EXPECT_EQ(map.at("HEADROOM_BELOW_LINK_BASE"), 0u);
}

// The relocation span (the image rounded up to a line) may fill the room below LINK_BASE
// exactly, and not one line more.
TEST(limits, relocation_span_up_to_the_room_below_link_base) {
  const scratch_directory scratch;
  const fs::path probe = scratch / "probe.lzma";
  write_bytes(probe, make_stream(0x6D, 1000, 64));
  ASSERT_EQ(run_tool({"--stream", probe.string(), "--out", (scratch / "probe").string()}).status, 0);
  // A small build measures how many bytes precede the stream in the image. The sizes below rely on
  // that count being the same for a big stream.
  const uint64_t code_and_strings = read_map(scratch / "probe" / "loader.map").at("STREAM_START") - LINK_BASE;

  const fs::path stream = scratch / "big stream.lzma";
  // The 13 is the header that make_stream adds before the payload. If 4096 bytes came before the
  // stream, the payload would be 24772608 - 4096 - 13 = 24768499, and the three parts would add up
  // to exactly KERNEL_SIZE_MAX.
  write_bytes(stream, make_stream(0x6D, 1000, KERNEL_SIZE_MAX - code_and_strings - 13));
  const fs::path fits = scratch / "fits";
  // An image of 0x017A0000 bytes from LINK_BASE ends at 0x82FA0000, past the default end of RAM.
  // Without the larger RAM, the span limit would not be what decides either run.
  const run_result accepted = run_tool({"--stream", stream.string(), "--out", fits.string(),
                                         "--ram-size", "0x4000000"});  // room for the workspace
  ASSERT_EQ(accepted.status, 0) << accepted.output;
  EXPECT_EQ(read_map(fits / "loader.map").at("RELOCATION_SPAN"), KERNEL_SIZE_MAX);

  // One byte more is enough: KERNEL_SIZE_MAX is already a whole number of lines, so the extra byte
  // rounds the span up by a full line.
  write_bytes(stream, make_stream(0x6D, 1000, KERNEL_SIZE_MAX - code_and_strings - 13 + 1));
  const fs::path too_big = scratch / "too big";
  const run_result refused = run_tool({"--stream", stream.string(), "--out", too_big.string(),
                                        "--ram-size", "0x4000000"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find(stream.string()), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("relocation span must not exceed 0x017A0000"), std::string::npos)
      << refused.output;
  EXPECT_TRUE(holds_no_image(too_big));
}

// lc + lp = 10 is the largest that fits the default 32 MiB; 12 needs the RAM option.
TEST(limits, ram_size_decides_which_literal_bits_fit) {
  const scratch_directory scratch;
  const fs::path stream = scratch / "s.lzma";
  // pb is 0 here: (0 * 5 + 2) * 9 + 8 = 26.
  write_bytes(stream, make_stream(8 + 9 * 2, 1000, 64));  // lc 8, lp 2
  EXPECT_EQ(run_tool({"--stream", stream.string(), "--out", (scratch / "a").string()}).status, 0);
  write_bytes(stream, make_stream(224, 1000, 64));  // lc 8, lp 4
  EXPECT_EQ(run_tool({"--stream", stream.string(), "--out", (scratch / "b").string(),
                      "--ram-size", "0x3000000"})
                .status,
            0);
  const auto map = read_map(scratch / "b" / "loader.map");
  // The workspace starts at STACK_TOP. RAM of 0x3000000 bytes ends at 0x83000000, 24 MiB above
  // LINK_BASE, which holds these 12 MiB.
  EXPECT_EQ(map.at("WORKSPACE_END"), map.at("STACK_TOP") + 12590296);
  EXPECT_EQ(map.at("HEADROOM_IN_RAM"), 0x83000000 - map.at("WORKSPACE_END"));
}

}  // namespace
}  // namespace image_test
