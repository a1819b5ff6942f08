#include <fcntl.h>
#include <unistd.h>

#include "files/old_files.h"
#include "files/workers.h"

// The thread that closes the old contents' descriptors.
struct OldFiles::State {
  Workers closer{1};
};

OldFiles::OldFiles() : state_(std::make_unique<State>()) {}

OldFiles::~OldFiles() = default;  // the closer waits until every old content is let go

bool OldFiles::Replace(const CopyBeside& copy, std::string* error, bool syncFolder) {
  // Held open, the old content outlives its name: its blocks are freed when it is closed.
  const int old = open(copy.target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const bool replaced = ReplaceByCopy(copy, error, syncFolder);
  if (old >= 0) state_->closer.Run([old] { close(old); });
  return replaced;
}
