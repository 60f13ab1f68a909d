// Channels between threads.
//
// base::Chan<T> carries values from senders to receivers in order. With
// capacity 0 it is a rendezvous: Send returns only once a receiver has taken
// the value. With capacity N, Send waits only while N values are queued.
// Chan is a cheap shared handle: copies talk to the same channel.
//
//   base::Chan<Job> jobs;                        // rendezvous
//   std::jthread worker([&] {
//     while (auto job = jobs.Receive(ctx)) Run(*job);   // ends on close or ctx
//   });
//   if (base::Error err = jobs.Send(ctx, job)) ...      // ctx ended first
//
// Receive(ctx) waits for a value, the channel's close or the context's end,
// whichever comes first; a value that is ready wins over an ended context.
// Close wakes every waiter: receivers drain what is queued, then get
// base::ErrClosed; senders get ErrClosed (a value is never half-sent).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace base {

// "channel closed": a receive from a closed, drained channel, or a send on
// a closed channel.
extern const Error ErrClosed;

namespace detail {

// What every channel shares whatever it carries, so that the waiting, the
// wake-ups and the queues of waiters are compiled once rather than for each
// type of value: the lock, the state and the waiters in arrival order.
// A waiter is woken on its own: a hand-off wakes only the one it serves, so
// a thousand waiters cost one wake-up per value, not a thousand.
struct ChanWaiter {
  std::condition_variable cv;
};
struct ChanCore {
  std::mutex mu;
  size_t capacity = 0;
  bool closed = false;
  std::deque<ChanWaiter*> senders;    // waiting to send, in arrival order
  std::deque<ChanWaiter*> receivers;  // waiting to receive, in arrival order
};

// Arranges for the waiter to look again when ctx ends; the result stops
// that. The callback may run at once (ctx ended meanwhile), so the lock is
// let go around the registration; it holds the channel and the waiter,
// which may have left by the time it runs.
std::function<bool()> WakeOnEnd(const Context& ctx, std::unique_lock<std::mutex>& lock,
                                std::shared_ptr<ChanCore> core, std::shared_ptr<ChanWaiter> waiter);
// Takes a waiter that gave up out of its queue. Called under the lock.
void Forget(std::deque<ChanWaiter*>& waiters, ChanWaiter* waiter);
// Wakes every waiter of a channel that closed. Called under the lock.
void WakeAll(ChanCore& core);

}  // namespace detail

template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity = 0) : s_(std::make_shared<State>()) { s_->capacity = capacity; }

  size_t Capacity() const { return s_->capacity; }
  // Values queued (always 0 for a rendezvous channel).
  size_t Len() const {
    std::lock_guard lock(s_->mu);
    return s_->buffer.size();
  }

  // Sends v, waiting as long as needed (until the channel closes).
  Error Send(T v) { return Send(Background(), std::move(v)); }
  // Sends v unless ctx ends first (its error) or the channel is closed.
  Error Send(const Context& ctx, T v) {
    State& s = *s_;
    std::unique_lock lock(s.mu);
    if (s.closed) return ErrClosed;
    if (TryHandOff(s, v)) return Error();
    if (Error err = ctx.Err()) return err;

    auto me = std::make_shared<Sender>();
    me->value = &v;
    s.senders.push_back(me.get());
    auto stop = detail::WakeOnEnd(ctx, lock, s_, me);
    me->cv.wait(lock, [&] { return me->taken || s.closed || ctx.Done().Ready(); });
    if (!me->taken) detail::Forget(s.senders, me.get());
    lock.unlock();
    stop();
    if (me->taken) return Error();
    if (s.closed) return ErrClosed;
    return ctx.Err();
  }

  // Sends v only if that needs no waiting: a receiver is waiting, or the
  // queue has room. False on a full or closed channel.
  bool TrySend(T v) {
    State& s = *s_;
    std::lock_guard lock(s.mu);
    if (s.closed) return false;
    return TryHandOff(s, v);
  }

  // Receives a value, waiting as long as needed; ErrClosed once the channel
  // is closed and drained.
  Result<T> Receive() { return Receive(Background()); }
  // Receives a value unless ctx ends first (its error) or the channel is
  // closed and drained (ErrClosed).
  Result<T> Receive(const Context& ctx) {
    State& s = *s_;
    std::unique_lock lock(s.mu);
    if (auto v = TryTake(s)) return std::move(*v);
    if (s.closed) return std::unexpected(ErrClosed);
    if (Error err = ctx.Err()) return std::unexpected(err);

    auto me = std::make_shared<Receiver>();
    s.receivers.push_back(me.get());
    auto stop = detail::WakeOnEnd(ctx, lock, s_, me);
    me->cv.wait(lock, [&] { return me->value.has_value() || s.closed || ctx.Done().Ready(); });
    if (!me->value) detail::Forget(s.receivers, me.get());
    lock.unlock();
    stop();
    if (me->value) return std::move(*me->value);
    if (s.closed) return std::unexpected(ErrClosed);
    return std::unexpected(ctx.Err());
  }

  // A value if one is ready now (queued, or offered by a waiting sender).
  std::optional<T> TryReceive() {
    std::lock_guard lock(s_->mu);
    return TryTake(*s_);
  }

  // No more sends. Queued values can still be received. Closing twice does
  // nothing more.
  void Close() {
    std::lock_guard lock(s_->mu);
    detail::WakeAll(*s_);
  }

  bool Closed() const {
    std::lock_guard lock(s_->mu);
    return s_->closed;
  }

  friend bool operator==(const Chan& a, const Chan& b) { return a.s_ == b.s_; }

 private:
  // The waiters of this channel's queues (detail::ChanCore): a channel's
  // senders are all Senders and its receivers all Receivers.
  struct Sender : detail::ChanWaiter {
    T* value = nullptr;
    bool taken = false;
  };
  struct Receiver : detail::ChanWaiter {
    std::optional<T> value;
  };
  struct State : detail::ChanCore {
    std::deque<T> buffer;
  };

  // Gives v to a waiting receiver or queues it; false when neither can be
  // done without waiting. Called under the lock.
  static bool TryHandOff(State& s, T& v) {
    if (!s.receivers.empty()) {
      auto* r = static_cast<Receiver*>(s.receivers.front());
      s.receivers.pop_front();
      r->value.emplace(std::move(v));
      r->cv.notify_one();
      return true;
    }
    if (s.buffer.size() < s.capacity) {
      s.buffer.push_back(std::move(v));
      return true;
    }
    return false;
  }

  // Takes the next value: the queue's head (refilled from a waiting sender),
  // or straight from a waiting sender. Called under the lock.
  static std::optional<T> TryTake(State& s) {
    std::optional<T> v;
    if (!s.buffer.empty()) {
      v.emplace(std::move(s.buffer.front()));
      s.buffer.pop_front();
      if (!s.senders.empty()) {
        auto* w = static_cast<Sender*>(s.senders.front());
        s.senders.pop_front();
        s.buffer.push_back(std::move(*w->value));
        w->taken = true;
        w->cv.notify_one();
      }
    } else if (!s.senders.empty()) {
      auto* w = static_cast<Sender*>(s.senders.front());
      s.senders.pop_front();
      v.emplace(std::move(*w->value));
      w->taken = true;
      w->cv.notify_one();
    }
    return v;
  }

  std::shared_ptr<State> s_;
};

}  // namespace base
