/*
 * Implements contexts as a chain of nodes, each pointing to its parent, with cancellation kept
 * apart in shared CancelState objects. Deriving a context copies the parent's state, clock and
 * deadline into a new node and then replaces what differs; values alone are found by walking the
 * chain. A cancellable child gets its own state, which the parent's state adopts, so ending one
 * passes down to its descendants. In each state, mu guards the fields, while done can also be read
 * without it.
 */
#include "base/context.h"
#include "base/time_internal.h"
#include "base/without_cancel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace base {

const Error Canceled = New("context canceled");
const Error DeadlineExceeded = New("context deadline exceeded");

namespace detail {

// Children are held weakly, so a parent does not keep abandoned contexts alive. Callbacks are
// keyed by rising ids and therefore run in the order they were registered.
struct CancelState {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> done{false};
  Error err;    // set once, before done
  Error cause;  // likewise
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 0;
  std::vector<std::weak_ptr<CancelState>> children;
  size_t prune_at = 8;
  Timer timer;

  // Dropping the last handle without cancelling still releases the deadline timer.
  ~CancelState() { timer.Stop(); }

  Error Err() {
    if (!done.load(std::memory_order_acquire)) return Error();
    std::lock_guard lock(mu);
    return err;
  }

  // The first call wins and later ones return early. Lists and timer are taken out under the lock
  // but used after it is released, so a callback may call back into this context without
  // deadlocking on mu.
  void Cancel(const Error& e, const Error& c) {
    std::vector<std::weak_ptr<CancelState>> kids;
    std::map<uint64_t, std::function<void()>> fns;
    Timer t;
    {
      std::lock_guard lock(mu);
      if (done.load(std::memory_order_relaxed)) return;
      err = e;
      cause = c ? c : e;
      // Stored after err and cause, so a thread that sees done also finds both set.
      done.store(true, std::memory_order_release);
      kids.swap(children);
      fns.swap(callbacks);
      t = timer;
    }
    cv.notify_all();
    t.Stop();
    for (auto& weak : kids) {
      // Reading cause without the lock is fine here: once done is set, it does not change.
      // Children get the same error and cause, and end before this context's own callbacks run.
      if (auto kid = weak.lock()) kid->Cancel(e, cause);
    }
    for (auto& [id, fn] : fns) fn();
  }

  // Adds a child, or cancels it at once when this has ended.
  void Adopt(const std::shared_ptr<CancelState>& kid) {
    Error e, c;
    {
      std::lock_guard lock(mu);
      if (!done.load(std::memory_order_relaxed)) {
        // Sweeps out dead and ended children only when the list reaches a threshold, which keeps
        // the average cost of adding one low. With 8 entries of which 6 are live, the next sweep
        // comes at 12; with 2 live, at 8.
        if (children.size() >= prune_at) {
          std::erase_if(children, [](const std::weak_ptr<CancelState>& w) {
            auto k = w.lock();
            return !k || k->done.load(std::memory_order_acquire);
          });
          prune_at = std::max<size_t>(8, children.size() * 2);
        }
        children.push_back(kid);
        return;
      }
      e = err;
      c = cause;
    }
    // Done outside the lock, with the error and cause copied while it was held.
    kid->Cancel(e, c);
  }
};

// Filled in while being built, then shared as const. Cancel state, clock and deadline are copied
// into each link so that reading them needs no walk.
struct Node {
  std::shared_ptr<const Node> parent;
  std::shared_ptr<CancelState> cancel;  // the nearest cancellable link
  std::shared_ptr<base::Clock> clock;
  std::optional<Time> deadline;
  const void* key = nullptr;
  std::shared_ptr<const void> value;
};

// The nearest link wins, so a derived value hides an older one of the same key. Links without a
// value have a null key, which matches no key tag's address.
const void* LookupValue(const Node* node, const void* key) {
  for (; node != nullptr; node = node->parent.get()) {
    if (node->key == key) return node->value.get();
  }
  return nullptr;
}

}  // namespace detail

using detail::CancelState;
using detail::Node;

namespace {

const std::shared_ptr<const Node>& BackgroundNode() {
  // Allocated once and never freed, so contexts stay usable while other static objects are
  // destroyed at exit.
  static const auto* node = new std::shared_ptr<const Node>([] {
    auto n = std::make_shared<Node>();
    n->clock = SystemClock();
    return n;
  }());
  return *node;
}

}  // namespace

// ---------------------------------------------------------------- DoneSignal

bool DoneSignal::Ready() const { return state_ && state_->done.load(std::memory_order_acquire); }

void DoneSignal::Wait() const {
  if (!state_) {
    // A context that cannot end: wait forever.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait(lock, [] { return false; });
    return;
  }
  std::unique_lock lock(state_->mu);
  // Relaxed order is enough: done is set under mu, which the wait holds whenever it tests the
  // predicate.
  state_->cv.wait(lock, [&] { return state_->done.load(std::memory_order_relaxed); });
}

bool DoneSignal::WaitFor(Duration timeout) const {
  // Without a state nothing can change the answer, so this returns at once instead of using up the
  // timeout.
  if (!state_) return false;
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(state_->mu);
  for (;;) {
    if (state_->done.load(std::memory_order_relaxed)) return true;
    // Elapsed time is subtracted from the timeout, because adding a timeout near INT64_MAX to the
    // start would overflow. Each sleep is capped, and the loop goes on after a capped or spurious
    // wakeup.
    const int64_t left = timeout.Nanoseconds() - std::chrono::nanoseconds(std::chrono::steady_clock::now() - start).count();
    if (left <= 0) return false;
    state_->cv.wait_for(lock, std::chrono::nanoseconds(std::min(left, detail::kLongestSleep)));
  }
}

// ---------------------------------------------------------------- Context

Context::Context() : node_(BackgroundNode()) {}

DoneSignal Context::Done() const { return DoneSignal(node_->cancel); }

Error Context::Err() const { return node_->cancel ? node_->cancel->Err() : Error(); }

std::optional<Time> Context::Deadline() const { return node_->deadline; }

Clock& Context::Clock() const { return *node_->clock; }

std::shared_ptr<base::Clock> Context::ClockPtr() const { return node_->clock; }

Context Background() { return Context(); }

namespace {

std::shared_ptr<Node> ChildOf(const Context& parent) {
  auto node = std::make_shared<Node>();
  const auto& p = parent.node();
  node->parent = p;
  node->cancel = p->cancel;
  node->clock = p->clock;
  node->deadline = p->deadline;
  return node;
}

// A child with a cancel state of its own, tied to the parent's.
std::pair<std::shared_ptr<Node>, std::shared_ptr<CancelState>> CancelChildOf(const Context& parent) {
  auto node = ChildOf(parent);
  auto state = std::make_shared<CancelState>();
  // node->cancel is still the parent's state here, so adoption must come before the replacement.
  // If the parent has already ended, the new state ends right away.
  if (node->cancel) node->cancel->Adopt(state);
  node->cancel = state;
  return {node, state};
}

CancelFunc CancelerOf(const std::shared_ptr<CancelState>& state) {
  // A weak pointer lets a stored cancel function outlive its context without keeping the state
  // alive; calling it then does nothing.
  return [weak = std::weak_ptr<CancelState>(state)] {
    if (auto s = weak.lock()) s->Cancel(Canceled, Error());
  };
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto [node, state] = CancelChildOf(parent);
  return {Context(std::move(node)), CancelerOf(state)};
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto [node, state] = CancelChildOf(parent);
  CancelCauseFunc cancel = [weak = std::weak_ptr<CancelState>(state)](Error cause) {
    if (auto s = weak.lock()) s->Cancel(Canceled, cause);
  };
  return {Context(std::move(node)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, const Time& deadline) {
  // A parent deadline that is no later already covers the child. With 1 minute on the parent and 1
  // hour asked for, the child reports 1 minute and needs no timer of its own.
  if (auto d = parent.Deadline(); d && !deadline.Before(*d)) return WithCancel(parent);
  auto [node, state] = CancelChildOf(parent);
  node->deadline = deadline;
  Duration left = node->clock->Until(deadline);
  if (left <= Duration()) {
    state->Cancel(DeadlineExceeded, Error());
  } else {
    // The callback holds the state weakly; a strong pointer would form a cycle, as the state keeps
    // the timer.
    Timer timer = node->clock->AfterFunc(left, [weak = std::weak_ptr<CancelState>(state)] {
      if (auto s = weak.lock()) s->Cancel(DeadlineExceeded, Error());
    });
    // The state may end before the timer is stored, through the parent or the timer itself. Cancel
    // then had no timer to stop, so it is stopped here.
    bool done;
    {
      std::lock_guard lock(state->mu);
      done = state->done.load(std::memory_order_relaxed);
      if (!done) state->timer = timer;
    }
    if (done) timer.Stop();
  }
  return {Context(std::move(node)), CancelerOf(state)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, parent.Clock().Now().Add(timeout));
}

Context WithoutCancel(const Context& parent) {
  auto node = ChildOf(parent);
  // The link to the parent stays, so values are still found.
  node->cancel.reset();
  node->deadline.reset();
  return Context(std::move(node));
}

Context WithClock(const Context& parent, std::shared_ptr<base::Clock> clock) {
  auto node = ChildOf(parent);
  // An inherited deadline keeps running on the clock it was set with; only timers made from this
  // context on use the new one.
  node->clock = std::move(clock);
  return Context(std::move(node));
}

namespace detail {

Context WithValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto node = ChildOf(parent);
  node->key = key;
  node->value = std::move(value);
  return Context(std::move(node));
}

}  // namespace detail

Error Cause(const Context& ctx) {
  const auto& state = ctx.node()->cancel;
  if (!state || !state->done.load(std::memory_order_acquire)) return Error();
  std::lock_guard lock(state->mu);
  return state->cause;
}

std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> fn) {
  const auto& state = ctx.node()->cancel;
  // A context that cannot end will not run fn, so stopping it counts as successful.
  if (!state) return [] { return true; };
  uint64_t id;
  {
    std::lock_guard lock(state->mu);
    // Checked under the lock that Cancel takes to collect the callbacks, so fn is either
    // registered in time or run below, not lost between the two.
    if (!state->done.load(std::memory_order_relaxed)) {
      id = state->next_id++;
      state->callbacks.emplace(id, std::move(fn));
      return [weak = std::weak_ptr<CancelState>(state), id] {
        auto s = weak.lock();
        if (!s) return false;
        std::lock_guard lock(s->mu);
        // Gives false once Cancel has taken the callbacks, even if fn has yet to run.
        return s->callbacks.erase(id) > 0;
      };
    }
  }
  fn();
  return [] { return false; };
}

Error Sleep(const Context& ctx, Duration d) {
  auto [timed, cancel] = WithTimeout(ctx, d);
  timed.Done().Wait();
  cancel();
  // Asks ctx, not timed: after a full sleep timed holds DeadlineExceeded, which is the normal
  // outcome here.
  return ctx.Err();
}

}  // namespace base
