/*
 * Runs each task at once on the caller's thread; tickets only count up.
 */
#include "files/workers.h"

struct Workers::State {
  size_t next = 0;
};

Workers::Workers(size_t) : state_(std::make_unique<State>()) {}

Workers::~Workers() = default;

size_t Workers::Run(std::function<void()> task) {
  task();
  return state_->next++;
}

void Workers::Wait(size_t) {}
