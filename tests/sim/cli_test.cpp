// The boardsim command: console on stdout, end state on stderr, one exit status per end state.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "test_programs.h"

namespace boardsim {
namespace {

// What one run of the command left behind. The status is -1 if the process did not exit by itself,
// for instance when a signal ended it.
struct Result {
  int status;
  std::string out, err;
};

// Builds the string from the byte range, so a zero byte in the output is kept and does not cut the
// text short.
std::string slurp(const std::string &path) {
  const std::vector<uint8_t> bytes = test::read_file(path);
  return {bytes.begin(), bytes.end()};
}

// Output files of their own for each call: the tests may run side by side.
std::string temp_name(const std::string &suffix) {
  // The process id keeps test processes apart and the counter keeps the calls within one process
  // apart, so the first two names in process 1234 hold 1234-1 and 1234-2.
  static int calls = 0;
  return ::testing::TempDir() + "boardsim-" + std::to_string(::getpid()) + "-" + std::to_string(++calls) + suffix;
}

// Runs the command through the shell, which splits args at spaces. A path containing a space would
// therefore arrive as two arguments.
Result boardsim(const std::string &args) {
  const std::string out = temp_name(".out"), err = temp_name(".err");
  const int raw = std::system((std::string(BOARDSIM_PATH) + " " + args + " >" + out + " 2>" + err).c_str());
  // std::system returns a wait status, not the exit code, so the code has to be unpacked. Both
  // files are read here, before they are removed below.
  Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return result;
}

std::string write_temp(const std::string &name, const std::vector<uint8_t> &bytes) {
  const std::string path = temp_name(name);
  // The stream is a temporary that is closed at the end of this statement, so the bytes are in the
  // file before the caller passes the path on.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  return path;
}

TEST(Cli, ExitStatusNamesTheEndState) {
  using namespace test;
  // The ELF file brings its own addresses, while the raw images below need a load address on the
  // command line.
  const std::string hello = program_path("hello.elf");
  const std::string relocate = "--raw 0x80060000 " + program_path("relocate.bin");
  const std::string syscall = "--raw 0x80060000 " + write_temp("syscall.bin", words({0x0000000C, HALT, NOP}));
  struct Case {
    std::string args;
    int status;
    std::string out;
    std::string err;
  };
  // Status 0 covers a hand-off, and also a kernel's halt after one. A halt without a hand-off
  // gives 1, a fault 2, a spent budget 3 and a stop address 4. A budget of 10 instructions runs
  // out before the first character is stored, hence the empty output.
  const Case cases[] = {
      {relocate, 0, "", "hand-off"},
      {"--run-kernel " + relocate, 0, "K\n", "halt"},
      {hello, 1, "Hi\n", "halt"},
      {syscall, 2, "", "exception 17 (syscall)"},
      {"--budget 10 " + hello, 3, "", "budget"},
      {"--stop-at 0x80060004 " + hello, 4, "", "stopped at 0x80060004"},
      {"--uart-busy 5 " + hello, 1, "Hi\n", "halt"},
      {"--ram-size 32M " + hello, 1, "Hi\n", "halt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = boardsim(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The console text must match exactly, so a diagnostic that strays onto stdout fails, while
    // stderr below need only contain the expected words.
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST(Cli, ReportsTheHandOffRegisters) {
  // Mixes decimal and hexadecimal values, since the options accept both. The Status given here has
  // EXL and IE set, which the program clears before the hand-off.
  const Result r = boardsim("--a0 0x80000001 --a1 2 --a2 0xfffffffe --a3 4 --k0 3 --status 0x0040ff03 --raw 0x80060000 " +
                            test::program_path("relocate.bin"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Names are padded to eight columns and values are eight lower-case hex digits, so these strings
  // pin the layout of the report as well as its numbers.
  for (const char *line : {"pc      0x80060000", "a0      0x80000001", "a1      0x00000002", "a2      0xfffffffe",
                           "a3      0x00000004", "sp      0x81cce990", "Status  0x1040ff00", "Config  0x80008483",
                           "Cause   0x00000000", "Compare 0x00001234", "WatchLo 0x00000000", "WatchHi 0x00000000"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

TEST(Cli, BadCommandLinesAndFilesHaveTheirOwnStatus) {
  const std::string hello = test::program_path("hello.elf");
  const std::string source = std::string(SIM_PROGRAM_DIR) + "/hello.o";  // an ELF, but relocatable
  struct Case {
    std::string args;
    int status;
    std::string err;
  };
  // Status 64 is for a bad command line, 66 for a file that cannot be opened, and 65 for an image
  // that cannot be used as asked. The limits are tried just past the edge: 0x100000000 is one more
  // than 32 bits hold, and 8 one more than K0 holds. With 256K of RAM the image does not fit
  // because its load address is already 384 KiB into memory.
  const Case cases[] = {
      {"", 64, "no image given"},
      {"--bogus " + hello, 64, "unknown option --bogus"},
      {"--budget", 64, "--budget needs a value"},
      {"--budget ten " + hello, 64, "--budget needs a number, not 'ten'"},
      {"--stop-at 0x1g " + hello, 64, "needs a number"},
      {"--a1 -1 " + hello, 64, "needs a number"},
      {"--a0 0x100000000 " + hello, 64, "too large"},
      {"--k0 8 " + hello, 64, "too large"},
      {"--ram-size 1000 " + hello, 64, "multiple of 4 KiB"},
      {hello + " " + hello, 64, "only one image"},
      {test::program_path("no-such.elf"), 66, "cannot open"},
      {source, 65, "not an executable"},
      {test::program_path("hello.bin"), 65, "no ELF magic"},
      {"--raw 0x00060000 " + hello, 65, "KSEG0 or KSEG1"},
      {"--ram-size 256K " + hello, 65, "does not fit in RAM"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = boardsim(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Nothing may reach stdout on failure, so a caller that captures the console does not take an
    // error message for output.
    EXPECT_EQ(r.out, "");
  }
  // Help that was asked for goes to stdout with status 0, unlike the usage errors above.
  const Result help = boardsim("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: boardsim"), std::string::npos);
}

}  // namespace
}  // namespace boardsim
