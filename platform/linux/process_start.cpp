// What a Windows console program can count on from the start, given to a Linux process before
// main runs: standard input, output and error are open (on the null device when the program
// was started with one closed, so no file the program opens takes their place), and a write to
// a pipe whose reader has gone fails instead of killing the process (SIGPIPE), so the run goes
// on and the console's output is dropped, as on Windows.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

struct ProcessStart {
  ProcessStart() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
      if (fcntl(descriptor, F_GETFD) != -1) continue;
      const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != descriptor) {  // the lowest free descriptor: this one
        dup2(opened, descriptor);
        close(opened);
      }
    }
    signal(SIGPIPE, SIG_IGN);
  }
} processStart;

}  // namespace
