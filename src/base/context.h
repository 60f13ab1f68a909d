// Cancellation contexts.
//
// A base::Context is a cheap, immutable, shared handle on a chain of
// contexts. Each link may add cancellation, a deadline, a typed value or a
// clock. Cancelling a context cancels everything derived from it, never its
// parent. Pass contexts by const reference; copy them freely.
//
//   auto [ctx, cancel] = base::WithTimeout(parent, 10 * base::Second);
//   if (auto v = ch.Receive(ctx); !v) return v.error();   // chan.h
//   cancel();
//
// Err() is empty while the context is live, then base::Canceled ("context
// canceled") or base::DeadlineExceeded ("context deadline exceeded").
// Cause() tells why: the error given to a WithCancelCause cancel function, or
// else Err(). Every context carries a clock (the system clock unless a test
// set a FakeClock with WithClock); deadlines and timeouts run on it.
//
// Values are keyed by type: a key type either names its value type as
// `using Type = ...;` or is itself the value type.
//
//   struct RequestID { using Type = std::string; };
//   auto c = base::WithValue<RequestID>(ctx, "r-17");
//   const std::string* id = c.Value<RequestID>();      // null when unset
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"

namespace base {

extern const Error Canceled;
extern const Error DeadlineExceeded;

namespace detail {
struct CancelState;
struct Node;

template <class Key, class = void>
struct ValueTypeOf {
  using Type = Key;
};
template <class Key>
struct ValueTypeOf<Key, std::void_t<typename Key::Type>> {
  using Type = typename Key::Type;
};

// One address per key type.
template <class Key>
inline constexpr char kKeyTag = 0;

const void* LookupValue(const Node* node, const void* key);
}  // namespace detail

// Something to wait on until a context ends.
class DoneSignal {
 public:
  DoneSignal() = default;
  explicit DoneSignal(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}

  // Whether the context has ended.
  bool Ready() const;
  // Blocks until the context ends (forever for one that cannot end).
  void Wait() const;
  // Blocks at most `timeout` of real (steady) time; gives Ready().
  bool WaitFor(Duration timeout) const;

 private:
  std::shared_ptr<detail::CancelState> state_;  // empty: never ends
};

class Context {
 public:
  // The background context: never cancelled, no deadline, no values, the
  // system clock.
  Context();
  explicit Context(std::shared_ptr<const detail::Node> node) : node_(std::move(node)) {}

  DoneSignal Done() const;
  Error Err() const;
  std::optional<Time> Deadline() const;
  base::Clock& Clock() const;
  std::shared_ptr<base::Clock> ClockPtr() const;

  template <class Key>
  const typename detail::ValueTypeOf<Key>::Type* Value() const {
    return static_cast<const typename detail::ValueTypeOf<Key>::Type*>(
        detail::LookupValue(node_.get(), &detail::kKeyTag<Key>));
  }

  const std::shared_ptr<const detail::Node>& node() const { return node_; }

 private:
  std::shared_ptr<const detail::Node> node_;
};

using CancelFunc = std::function<void()>;
using CancelCauseFunc = std::function<void(Error cause)>;

Context Background();

// A child that ends when cancel is called or the parent ends. Calling
// cancel more than once does nothing more.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// Like WithCancel; the cause given to cancel (Canceled when empty) is what
// Cause reports.
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);
// A child that also ends, with DeadlineExceeded, when the context's clock
// reaches the deadline. A parent's earlier deadline stays in force.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, const Time& deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);
// A child that carries a clock for itself and everything derived from it.
Context WithClock(const Context& parent, std::shared_ptr<base::Clock> clock);

namespace detail {
Context WithValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value);
}

template <class Key, class V>
Context WithValue(const Context& parent, V&& value) {
  using T = typename detail::ValueTypeOf<Key>::Type;
  return detail::WithValueErased(parent, &detail::kKeyTag<Key>,
                                    std::make_shared<const T>(std::forward<V>(value)));
}

// Why the context ended: the cause given to its cancel function, or the
// error it ended with; empty while it is live.
Error Cause(const Context& ctx);

// Calls fn once when ctx ends (at once, on this thread, if it has ended).
// fn runs on the thread that ends the context and must not block. The
// returned function unregisters fn; it gives true when it stopped fn from
// running.
std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> fn);

// Waits d on the context's clock. Gives the context's error if it ends
// first, else an empty error.
Error Sleep(const Context& ctx, Duration d);

}  // namespace base
