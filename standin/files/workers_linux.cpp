/*
 * Runs tasks on a pool of threads that share one State under one mutex. Run queues a task under a
 * fresh ticket and marks it running; each thread takes the queue's front, runs it unlocked, then
 * drops its ticket from `running` and wakes every waiter, so Wait returns once its ticket is gone
 * (at once for a ticket never given).
 */
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "files/workers.h"

struct Workers::State {
  std::mutex mutex;
  std::condition_variable given, finished;
  std::deque<std::pair<size_t, std::function<void()>>> tasks;
  std::set<size_t> running;  // tickets given and not yet run to the end
  size_t next = 0;
  bool done = false;
  std::vector<std::thread> threads;
};

Workers::Workers(size_t most) : state_(std::make_unique<State>()) {
  State* state = state_.get();
  // hardware_concurrency may be 0 when it is unknown: min(8, 0) is 0, which max raises to one
  // thread.
  const size_t threads =
      std::max<size_t>(std::min<size_t>(most, std::thread::hardware_concurrency()), 1);
  for (size_t i = 0; i < threads; ++i)
    state->threads.emplace_back([state] {
      std::unique_lock<std::mutex> lock(state->mutex);
      for (;;) {
        state->given.wait(lock, [state] { return state->done || !state->tasks.empty(); });
        // A thread leaves only once `done` is set and the queue is empty, so tasks queued before
        // destruction still run.
        if (state->tasks.empty()) return;
        auto [ticket, task] = std::move(state->tasks.front());
        state->tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what it holds let go of before it is seen to be done
        lock.lock();
        state->running.erase(ticket);
        state->finished.notify_all();
      }
    });
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->done = true;
  }
  state_->given.notify_all();
  for (std::thread& thread : state_->threads) thread.join();
}

size_t Workers::Run(std::function<void()> task) {
  size_t ticket;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ticket = state_->next++;
    state_->running.insert(ticket);
    state_->tasks.emplace_back(ticket, std::move(task));
  }
  state_->given.notify_one();
  return ticket;
}

void Workers::Wait(size_t ticket) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->finished.wait(lock, [&] { return state_->running.count(ticket) == 0; });
}
