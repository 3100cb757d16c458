/*
 * Starts a program in a child process, gathers its output through one pipe and learns through a
 * second whether it started at all. The parent reads the output to its end, then the start report,
 * then waits for the child, and only after that returns the result or reports a failed start.
 * run_checked builds on this and turns a non-zero status into an exception carrying the output.
 */
#include "process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image_error.h"

namespace image {

namespace {

// Closes a descriptor when it goes out of scope.
struct descriptor {
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) close(fd);
  }
};

std::string describe(const std::vector<std::string> &argv) {
  std::string text;
  for (const auto &argument : argv) {
    if (!text.empty()) text += ' ';
    text += '\'' + argument + '\'';
  }
  return text;
}

}  // namespace

process_result run_process(const std::vector<std::string> &argv,
                           const std::filesystem::path &working_directory) {
  if (argv.empty()) throw image_error("internal error: empty command");
  std::vector<char *> arguments;
  for (const auto &argument : argv) arguments.push_back(const_cast<char *>(argument.c_str()));
  arguments.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    throw image_error(std::string("cannot create a pipe: ") + std::strerror(errno));
  descriptor read_end{pipe_fds[0]};
  descriptor write_end{pipe_fds[1]};
  // A second pipe reports a failed exec to the parent.
  int exec_fds[2];
  if (pipe2(exec_fds, O_CLOEXEC) != 0)
    throw image_error(std::string("cannot create a pipe: ") + std::strerror(errno));
  descriptor exec_read{exec_fds[0]};
  descriptor exec_write{exec_fds[1]};

  // Made before the fork, because building a string may allocate, which the child must not do.
  const std::string directory = working_directory.string();
  const pid_t child = fork();
  if (child < 0) throw image_error(std::string("cannot fork: ") + std::strerror(errno));
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    int error = 0;
    // The directory changes before the exec, so a relative argv[0] with a slash is resolved from
    // working_directory.
    if (dup2(write_end.fd, STDOUT_FILENO) < 0 || dup2(write_end.fd, STDERR_FILENO) < 0 ||
        chdir(directory.c_str()) != 0) {
      error = errno;
    } else {
      if (std::strchr(arguments[0], '/'))
        execv(arguments[0], arguments.data());
      else
        execvp(arguments[0], arguments.data());
      error = errno;
    }
    (void)!write(exec_write.fd, &error, sizeof error);
    // _exit does not flush the stdio buffers copied from the parent, which would print their
    // content twice.
    _exit(127);
  }
  // With its own write ends open the parent would never see the end of either pipe.
  close(write_end.fd);
  write_end.fd = -1;
  close(exec_write.fd);
  exec_write.fd = -1;

  process_result result{0, {}};
  char buffer[4096];
  // Reading comes before waitpid: a child that fills the pipe blocks until it is emptied, and
  // would not exit.
  for (;;) {
    const ssize_t count = read(read_end.fd, buffer, sizeof buffer);
    if (count > 0) {
      result.output.append(buffer, static_cast<size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  int exec_error = 0;
  // A successful exec closes the child's end through O_CLOEXEC, so this then reads 0 bytes.
  const ssize_t reported = read(exec_read.fd, &exec_error, sizeof exec_error);

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw image_error(std::string("cannot wait: ") + std::strerror(errno));
  }
  if (reported == static_cast<ssize_t>(sizeof exec_error))
    throw image_error("cannot run " + describe(argv) + ": " + std::strerror(exec_error));
  // A program killed by signal 9, for example, gives 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void run_checked(const std::string &what, const std::vector<std::string> &argv,
                 const std::filesystem::path &working_directory) {
  const process_result result = run_process(argv, working_directory);
  if (result.exit_status != 0)
    throw image_error(what + " failed (exit status " + std::to_string(result.exit_status) +
                      "): " + describe(argv) + (result.output.empty() ? "" : "\n") +
                      result.output);
}

}  // namespace image
