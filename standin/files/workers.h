// Tasks run on threads beside the caller's, each waited for by a ticket.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// A few threads that run the tasks given them in turn, while the caller goes on with its own
// work. Where the system offers no threads (the Windows build, which writes no audio files),
// each task is run at once on the caller's thread.
class Workers {
 public:
  // At most `most` threads, and no more than the processor runs at once (one at least).
  explicit Workers(size_t most);
  // Waits for every task given.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Gives `task` to the next free thread; the ticket to wait for it by.
  size_t Run(std::function<void()> task);
  // Waits until the task of `ticket` has run.
  void Wait(size_t ticket);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
