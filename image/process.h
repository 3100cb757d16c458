#pragma once
// Runs a helper program (compressor, objcopy, ld) from an argument vector: no shell is ever
// involved, so no path or option can change the command.

#include <filesystem>
#include <string>
#include <vector>

namespace image {

struct process_result {
  int exit_status;     // the program's exit status, or 128 + signal number
  std::string output;  // what it wrote to stdout and stderr, interleaved
};

// argv[0] is the program's path; it is run as is, without a PATH search unless it has no
// slash. Throws image_error if the program cannot be started at all.
process_result run_process(const std::vector<std::string> &argv,
                           const std::filesystem::path &working_directory);

// As run_process, but throws image_error naming `what` unless the program exits with 0.
void run_checked(const std::string &what, const std::vector<std::string> &argv,
                 const std::filesystem::path &working_directory);

}  // namespace image
