/*
 * Implements the channel operations that do not depend on the value type.
 */
#include "base/chan.h"

#include <algorithm>

namespace base {

const Error ErrClosed = New("channel closed");

namespace detail {

std::function<bool()> WakeOnEnd(const Context& ctx, std::unique_lock<std::mutex>& lock,
                                std::shared_ptr<ChanCore> core, std::shared_ptr<ChanWaiter> waiter) {
  lock.unlock();
  auto stop = AfterFunc(ctx, [core = std::move(core), waiter = std::move(waiter)] {
    // Taking the lock first keeps the notification from falling between a waiter's check of its
    // condition and its sleep, where it would be lost.
    std::lock_guard l(core->mu);
    waiter->cv.notify_one();
  });
  lock.lock();
  return stop;
}

void Forget(std::deque<ChanWaiter*>& waiters, ChanWaiter* waiter) { std::erase(waiters, waiter); }

void WakeAll(ChanCore& core) {
  core.closed = true;
  for (ChanWaiter* w : core.senders) w->cv.notify_one();
  for (ChanWaiter* w : core.receivers) w->cv.notify_one();
}

}  // namespace detail

}  // namespace base
