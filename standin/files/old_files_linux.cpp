#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "files/old_files.h"

// The descriptors of old contents to close, and the thread that closes them.
struct OldFiles::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<int> open;
  bool done = false;
  std::thread closer;
};

OldFiles::OldFiles() : state_(std::make_unique<State>()) {
  State* state = state_.get();
  state->closer = std::thread([state] {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
      state->ready.wait(lock, [state] { return state->done || !state->open.empty(); });
      std::vector<int> closing;
      closing.swap(state->open);
      lock.unlock();
      for (const int descriptor : closing) close(descriptor);
      lock.lock();
      if (state->done && state->open.empty()) return;
    }
  });
}

OldFiles::~OldFiles() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->done = true;
  }
  state_->ready.notify_one();
  state_->closer.join();
}

bool OldFiles::Replace(const CopyBeside& copy, std::string* error, bool syncFolder) {
  // Held open, the old content outlives its name: its blocks are freed when it is closed.
  const int old = open(copy.target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const bool replaced = ReplaceByCopy(copy, error, syncFolder);
  if (old < 0) return replaced;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open.push_back(old);
  }
  state_->ready.notify_one();
  return replaced;
}
