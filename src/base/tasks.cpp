/*
 * Runs each function on its own thread and keeps the task listed until it is joined. Go joins
 * finished tasks before adding one; Join takes over the whole list and waits.
 */
#include "base/tasks.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace base {

struct Tasks::task {
  std::atomic<bool> done = false;
  std::jthread thread;
};

void Tasks::Go(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  std::erase_if(tasks_, [](const std::shared_ptr<task>& t) {
    if (!t->done) return false;
    t->thread.join();
    return true;
  });
  auto t = std::make_shared<task>();
  // The thread holds a plain pointer; the shared_ptr in the list keeps the task alive.
  t->thread = std::jthread([t = t.get(), fn = std::move(fn)] {
    fn();
    t->done = true;
  });
  tasks_.push_back(std::move(t));
}

void Tasks::Join() {
  std::vector<std::shared_ptr<task>> tasks;
  {
    std::lock_guard lock(mu_);
    // Waiting happens outside the lock, so running tasks can still call Go or Running.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks)
    if (t->thread.joinable()) t->thread.join();
}

size_t Tasks::Running() const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::ranges::count_if(tasks_, [](const auto& t) { return !t->done; }));
}

}  // namespace base
