// The tool's command line: the compressor's exact arguments, paths with spaces and shell
// characters, help, and the options it must refuse.
#include <gtest/gtest.h>

#include <fstream>

#include "boot/image_layout.h"
#include "test_support.h"

namespace image_test {
namespace {

// A compressor that records its arguments, one per line, then runs the real one.
fs::path recording_compressor(const fs::path &directory) {
  // The script finds its own directory through $0 and writes the arguments file there, where
  // recorded_arguments reads it. exec then replaces the shell with LZMA_ALONE, so the tool gets
  // the real compressor's exit status and output.
  const fs::path script = directory / "recording compressor";
  write_text(script,
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\nexec '" +
                 std::string(LZMA_ALONE) + "' \"$@\"\n",
             true);
  return script;
}

// A missing file gives an empty vector, which the size check in the test reports before any entry
// is indexed.
std::vector<std::string> recorded_arguments(const fs::path &directory) {
  std::ifstream in(directory / "arguments");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The expected byte follows from the same settings as the switches: the LZMA-alone header packs
// them as (pb * 5 + lp) * 9 + lc.
struct compressor_case {
  std::vector<std::string> options;
  std::vector<std::string> expected_switches;
  uint8_t expected_properties;
};

TEST(options, compressor_gets_exactly_the_requested_switches) {
  // With no options the byte is (2 * 5 + 2) * 9 + 1 = 109 = 0x6D; lc 3, lp 0, pb 2 gives 10 * 9 +
  // 3 = 93. The dictionary size is given in bytes but reaches the compressor as a power of two:
  // 65536 becomes -d16, and 0x1000, or 4096, becomes -d12.
  const compressor_case cases[] = {
      {{}, {"-lc1", "-lp2", "-pb2", "-d23"}, 0x6D},
      {{"--lc", "3", "--lp", "0", "--pb", "2", "--dict-size", "65536"},
       {"-lc3", "-lp0", "-pb2", "-d16"}, 93},
      {{"--lc", "0", "--lp", "0", "--pb", "0", "--dict-size", "0x1000"},
       {"-lc0", "-lp0", "-pb0", "-d12"}, 0},
  };
  for (const auto &each : cases) {
    // A new directory for each case keeps one run's arguments file from being read as the next
    // one's.
    const scratch_directory scratch;
    std::vector<std::string> arguments{"--kernel", SAMPLE_KERNEL, "--out",
                                       (scratch / "out").string(), "--compressor",
                                       recording_compressor(scratch.path()).string()};
    arguments.insert(arguments.end(), each.options.begin(), each.options.end());
    const run_result result = run_tool(arguments);
    ASSERT_EQ(result.status, 0) << result.output;
    const auto recorded = recorded_arguments(scratch.path());
    // Seven entries: the command e, the input, the output and four switches. This must be an
    // ASSERT because the lines below index the vector; entry 2, the output path, is not compared.
    ASSERT_EQ(recorded.size(), 7u);
    EXPECT_EQ(recorded[0], "e");
    EXPECT_EQ(fs::path(recorded[1]), fs::absolute(SAMPLE_KERNEL));
    EXPECT_EQ(std::vector<std::string>(recorded.begin() + 3, recorded.end()),
              each.expected_switches);
    const auto map = read_map(scratch / "out" / "loader.map");
    EXPECT_EQ(map.at("STREAM_PROPERTIES"), each.expected_properties);
  }
}

// Spaces, quotes and shell syntax in every path: nothing is ever handed to a shell.
TEST(options, paths_with_spaces_and_shell_characters_work) {
  const scratch_directory scratch;
  // If this path reached a shell unquoted, the substitution would run touch; the checks below look
  // for its file in the current directory and beside the kernel.
  const fs::path directory = scratch / "my kernels; $(touch pwned) 'q'";
  fs::create_directories(directory);
  const fs::path kernel = directory / "kernel image `x`.bin";
  fs::copy_file(SAMPLE_KERNEL, kernel);
  const fs::path out = scratch / "out put \"dir\"";
  const run_result result = run_tool({"--kernel", kernel.string(), "--out", out.string()});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(fs::exists(out / "loader.elf"));
  EXPECT_TRUE(fs::exists(out / "loader.bin"));
  EXPECT_TRUE(fs::exists(out / "loader.map"));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(directory / "pwned"));
  EXPECT_EQ(read_map(out / "loader.map").at("KERNEL_SIZE"), fs::file_size(kernel));
  // Only the three outputs: the staging directory is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);
}

TEST(options, help_describes_the_tool_and_succeeds) {
  const run_result result = run_tool({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("--kernel FILE"), std::string::npos);
  EXPECT_NE(result.output.find("--stream FILE"), std::string::npos);
}

TEST(options, bad_command_lines_are_usage_errors) {
  const scratch_directory scratch;
  const std::string out = (scratch / "out").string();
  // Each message is a fragment that must occur somewhere in the output. 3000 lies below the
  // smallest dictionary, 65537 is one more than 2^16, and 12abc shows that a numeric prefix is not
  // enough.
  const struct {
    std::vector<std::string> arguments;
    const char *message;
  } cases[] = {
      {{"--kernel", SAMPLE_KERNEL, "--out", out, "--frobnicate", "1"}, "--frobnicate: unknown option"},
      {{"--kernel", SAMPLE_KERNEL, "--out"}, "missing value"},
      {{"--out", out}, "exactly one of --kernel and --stream"},
      {{"--kernel", SAMPLE_KERNEL, "--stream", SAMPLE_KERNEL, "--out", out}, "exactly one"},
      {{"--kernel", SAMPLE_KERNEL}, "--out is required"},
      {{"--kernel", SAMPLE_KERNEL, "--out", out, "--lc", "9"}, "--lc: 9 is outside 0 to 8"},
      {{"--kernel", SAMPLE_KERNEL, "--out", out, "--lp", "5"}, "--lp: 5 is outside 0 to 4"},
      {{"--kernel", SAMPLE_KERNEL, "--out", out, "--pb", "x"}, "--pb: not a number"},
      {{"--kernel", SAMPLE_KERNEL, "--out", out, "--dict-size", "3000"}, "outside 4096"},
      {{"--kernel", SAMPLE_KERNEL, "--out", out, "--dict-size", "65537"}, "not a power of two"},
      {{"--kernel", SAMPLE_KERNEL, "--out", out, "--ram-size", "0x20000001"}, "--ram-size"},
      {{"--kernel", SAMPLE_KERNEL, "--out", out, "--ram-size", "12abc"}, "not a number"},
  };
  for (const auto &each : cases) {
    const run_result result = run_tool(each.arguments);
    EXPECT_EQ(result.status, 2) << each.message;
    EXPECT_NE(result.output.find(each.message), std::string::npos) << result.output;
    // The test never creates this directory itself, and holds_no_image also accepts one that does
    // not exist.
    EXPECT_TRUE(holds_no_image(out));
  }
}

}  // namespace
}  // namespace image_test
