// RunProgram on POSIX: fork, exec, and a wait that kills the program at its deadline.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "fixture.h"

namespace fs = std::filesystem;

const unsigned kUnprivilegedUser = 65534;  // nobody

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const fs::path& scratch, const RunOptions& options) {
  const std::string out = scratch.string() + ".out", err = scratch.string() + ".err";
  // The pointers stay valid because `program` and `arguments` outlive the execv call in the child.
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int pipeEnds[2] = {-1, -1};
  if (options.console == Console::kPipeClosedEarly) {
    // A failed pipe returns a default ProgramRun, with status -1.
    if (pipe(pipeEnds) != 0) return {};
    close(pipeEnds[0]);  // the reader is gone before the program writes anything
    pipeEnds[0] = -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    // Standard input comes from /dev/null, so the program never waits on input.
    const int input = open("/dev/null", O_RDONLY);
    const int output = options.console == Console::kPipeClosedEarly
                           ? pipeEnds[1]
                           : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 127 here cannot be told apart from a failed execv.
    if (input < 0 || output < 0 || errors < 0) _exit(127);
    dup2(input, 0);
    dup2(output, 1);
    dup2(errors, 2);
    // Descriptor 1 was first pointed at the out file and is now closed, so the program starts with
    // no standard output and `out` reads back empty.
    if (options.console == Console::kClosed) close(1);
    for (const std::string& setting : options.environment)
      putenv(const_cast<char*>(setting.c_str()));
    // Root may write anywhere; a run that must meet read-only files runs as nobody.
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedUser) != 0 ||
         setuid(kUnprivilegedUser) != 0))
      _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent drops its write end, leaving the child as the pipe's only writer.
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  int status = 0;
  rusage usage{};
  // The deadline is the sooner of killAfter and timeout: 500 microseconds and 10 seconds give 500
  // microseconds.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::min<std::chrono::microseconds>(options.killAfter.value_or(options.timeout),
                                          options.timeout);
  ProgramRun run;
  for (;;) {
    // Once it has ended, and before it is reaped, what it read is still to be seen.
    siginfo_t ended{};
    // WNOWAIT leaves the ended child unreaped, so /proc/<pid>/io can still be read before wait4
    // removes it.
    if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == child) {
      std::ifstream io("/proc/" + std::to_string(child) + "/io");
      for (std::string key; io >> key;) {
        long long value = 0;
        io >> value;
        // rchar is in bytes: 5000 bytes become 4 kilobytes.
        if (key == "rchar:") run.readKilobytes = static_cast<long>(value / 1024);
      }
      wait4(child, &status, 0, &usage);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      wait4(child, &status, 0, &usage);
      break;
    }
    // Polling every 100 microseconds keeps a short killAfter close to its time.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // A program ended by a signal, including the kill above, reports -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadWholeFile(out).value_or("");
  run.err = ReadWholeFile(err).value_or("");
  // On Linux ru_maxrss is already counted in kilobytes.
  run.peakKilobytes = usage.ru_maxrss;
  run.writtenKilobytes = usage.ru_oublock / 2;  // 512-byte blocks
  std::error_code ignored;
  // Both files are removed whatever the outcome; errors are ignored.
  fs::remove(out, ignored);
  fs::remove(err, ignored);
  return run;
}
