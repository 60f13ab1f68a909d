// The run loop: the daemon's one point of serialisation.
//
// One thread (the loop thread, the caller of Run) runs the closures that
// other threads hand in through inputs, one at a time, and after each
// closure runs every core function and then every after-function. State
// touched only from closures, core functions and after-functions needs no
// lock of its own.
//
//   runloop::RunLoop& rl = runloop::MainRunLoop();
//   auto in = runloop::NewInput(rl, "requests");
//   rl.After("ui", [] { ... });                 // once per cycle
//   std::jthread loop([&] { rl.Run(ctx); });
//
//   auto done = std::make_shared<std::promise<int>>();
//   auto result = done->get_future();
//   if (base::Error err = in->Enqueue([done] { done->set_value(Compute()); })) ...
//   int v = result.get();   // throws std::future_error if the loop stopped first
//
// Every input, core function and after-function has a role, a short text
// unique within its own list. Hand-offs have no buffer: Enqueue returns once
// the input's forwarder has taken the closure, and each input holds at most
// one closure between its sender and the loop. (So a closure must not
// Enqueue on an input and then wait for it: the loop thread would wait on
// itself.)
//
// Stopping. Before the first Run, closures wait to be run. Once Run has
// returned, and until Run is called again, the loop is stopped: Enqueue fails
// at once with ErrStopped, and closures that forwarders had taken but the
// loop had not run are destroyed unrun, so that a completion signal they own
// (the promise above) is broken rather than left waiting for ever. A loop
// that is run again takes closures again from the moment Run starts; a
// closure offered between the stop and that moment has failed. Enqueue on an
// input whose role was removed fails with ErrInputRemoved. The owner of a
// queue registered with RunLoop::Input sends with a context of its own, which
// it ends when it gives up.
//
// Locking. A core function must not call Core or Remove, and an
// after-function must not call After or Remove: each list's mutex is held
// while its functions run. Closures run outside every lock and may call any
// operation of the loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"

namespace runloop {

// A closure without arguments or result; it may own what only it may use
// (a promise, a unique pointer), so it is moved, never copied.
using Func = std::move_only_function<void()>;
// A closure hand-off queue. Inputs registered with a loop have capacity 0.
using FuncChan = base::Chan<Func>;

// A role already present in the list concerned.
class ErrDuplicateRoleErr : public base::ErrorImpl {
 public:
  explicit ErrDuplicateRoleErr(std::string r) : role(std::move(r)) {}
  std::string Message() const override { return "duplicate runloop role: " + role; }

  std::string role;
};

// Enqueue while the loop is stopped: "runloop stopped".
extern const base::Error ErrStopped;
// Enqueue on an input whose role was removed: "runloop input removed".
extern const base::Error ErrInputRemoved;

class RunLoop;
class Loan;

namespace detail {
struct runState;
struct inputLink;
}  // namespace detail

// The sending side of one input, made by NewInput. Copies share the input.
class Input {
 public:
  Input() = default;

  // Hands f to the input's forwarder and returns once the forwarder has taken
  // it; the loop runs it later. Fails, destroying f unrun, once the loop has
  // stopped or the input's role was removed.
  base::Error Enqueue(Func f) const;
  // The same, giving up when ctx ends before the forwarder has taken f:
  // then ctx's error, f destroyed unrun. Once taken, f is the loop's; ctx
  // no longer matters here.
  base::Error Enqueue(const base::Context& ctx, Func f) const;
  // Hands f to the loop itself, past the forwarder, and returns once the
  // loop has taken it: for a sender that waits for its closure to run
  // anyway (a loan), this spares the forwarder's thread a wake-up. The
  // input still offers the loop one closure at a time. Fails as
  // Enqueue(ctx, f) does.
  base::Error Deliver(const base::Context& ctx, Func f) const;

 private:
  friend base::Result<Input> NewInput(RunLoop& loop, std::string_view role);
  friend class Loan;
  Input(FuncChan c, std::shared_ptr<detail::inputLink> link) : c_(std::move(c)), link_(std::move(link)) {}
  // Lends the loop to the caller at once when it is waiting for closures
  // and has taken none: the loop thread is not woken to park for it. False
  // when it is busy, stopped, or ctx or the input has ended (a loan then
  // goes through Deliver).
  bool lendWaiting(const base::Context& ctx) const;
  // Ends a loan lendWaiting made: the loop runs its cycle, then goes on.
  void endLentWaiting() const;
  // ctx may be null: no context of the sender's. direct: Deliver.
  base::Error enqueue(const base::Context* ctx, Func f, bool direct) const;

  mutable FuncChan c_;
  std::shared_ptr<detail::inputLink> link_;
};

struct loopChannel {
  std::string role;
  FuncChan c;
  base::CancelFunc cancel;
};

// The registered inputs and the one queue the loop takes closures from.
class loopChannels {
 public:
  explicit loopChannels(std::shared_ptr<detail::runState> run);
  ~loopChannels();

  base::Result<std::shared_ptr<detail::inputLink>> add(std::string_view role, FuncChan c);
  void remove(std::string_view role);
  bool isEmpty() const;
  FuncChan& aggregate() { return aggregate_; }
  // Ends every forwarder and waits for them.
  void shutdown();

 private:
  struct forwarder {
    std::string role;
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapLocked();

  base::Context ctx_;
  FuncChan aggregate_;
  std::shared_ptr<detail::runState> run_;
  mutable std::shared_mutex mu_;
  std::vector<loopChannel> channels_;
  std::vector<forwarder> forwarders_;  // guarded by mu_
};

struct loopFunction {
  std::string role;
  Func f;
};

// The core list or the after list.
class loopFunctions {
 public:
  base::Error add(std::string_view role, Func f);
  void remove(std::string_view role);
  // Calls every function in registration order, holding the list's mutex.
  void call();

 private:
  std::mutex mu_;
  std::vector<loopFunction> lfs_;
};

class RunLoop {
 public:
  RunLoop();
  // Stops every forwarder (their pending closures are destroyed) and joins
  // them. Run must have returned.
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Registers c's receiving side as an input under role and starts its
  // forwarder. The caller keeps c and sends closures into it.
  base::Error Input(std::string_view role, FuncChan c);
  base::Error Core(std::string_view role, Func f);
  base::Error After(std::string_view role, Func f);
  // Removes role from the inputs, the core list and the after list. An
  // unknown role changes nothing.
  void Remove(std::string_view role);
  // Runs the loop on this thread until ctx ends; returns ctx's error.
  base::Error Run(const base::Context& ctx);

 private:
  friend base::Result<runloop::Input> NewInput(RunLoop& loop, std::string_view role);
  void singleCycle();

  std::shared_ptr<detail::runState> run_;
  loopChannels input_;
  loopFunctions core_;
  loopFunctions after_;
};

// A new loop with no inputs and empty lists.
std::unique_ptr<RunLoop> New();

// The process-wide loop, made on the first call (on the start-up thread).
RunLoop& MainRunLoop();

// Makes a capacity-0 queue, registers it under role and returns its sending
// side.
base::Result<Input> NewInput(RunLoop& loop, std::string_view role);

}  // namespace runloop
