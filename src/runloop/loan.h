// The loop lent to another thread, and long work that gives it back.
//
// A closure may lend the loop to the thread that waits for it: the loop
// thread parks inside the closure while the borrower runs, so the borrower
// holds the loop as a closure would (nothing else runs on it, and the cycle's
// core and after-functions follow once it is handed back). A loop that waits
// for closures, with none taken, is lent at once instead, its thread left
// asleep until the loan ends (the loop then runs that cycle). Requests served
// "on the loop" (internal::RunloopInputHandler) run so, on their own
// connection's thread.
//
// Long work inside such code (a PAM verification, a wait on a conversation)
// gives the loop back for its duration and takes it again afterwards:
//
//   base::Error err = runloop::WithoutLoop([&] { verified = Verify(...); });
//   if (err) return err;   // the loop stopped meanwhile: touch no state
//
// Elsewhere (on the loop thread itself, or on a thread that holds no loan)
// the work simply runs where it is.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"
#include "runloop/runloop.h"

namespace runloop {

// One borrower's loan of the loop, taken through an input.
class Loan {
 public:
  explicit Loan(Input input) : input_(std::move(input)) {}
  ~Loan() { GiveBack(); }
  Loan(const Loan&) = delete;
  Loan& operator=(const Loan&) = delete;

  // Asks the loop through the input and waits until it is lent. Fails as
  // Input::Enqueue(ctx, ...) does (ctx only bounds the hand-off), or with
  // ErrStopped when a stopping loop drops the request unrun.
  base::Error Borrow(const base::Context& ctx);
  // Lets the parked loop go on; nothing when the loop is not lent.
  void GiveBack();
  bool Held() const { return state_ != nullptr || direct_; }

 private:
  struct state;
  class lending;
  Input input_;
  std::shared_ptr<state> state_;  // while lent by a lending closure
  bool direct_ = false;           // while lent by a loop that was waiting
};

bool LostLoan();

// Makes loan the current thread's loan for the scope's life (restoring the
// previous one after), so that WithoutLoop finds it. released, when given,
// runs each time WithoutLoop has given the loop back, before its work: what
// the borrower kept from doing on the loop (writing to a client) can be
// done then, and what it held beside the loop (its turn among others) let
// go; retaking runs after the work, before the loop is asked for again (to
// take that back).
class LoanScope {
 public:
  explicit LoanScope(Loan& loan, std::function<void()> released = {}, std::function<void()> retaking = {});
  ~LoanScope();
  LoanScope(const LoanScope&) = delete;
  LoanScope& operator=(const LoanScope&) = delete;

 private:
  friend base::Error WithoutLoop(const std::function<void()>& work);
  friend bool LostLoan();
  Loan& loan_;
  std::function<void()> released_;
  std::function<void()> retaking_;
  LoanScope* previous_;
};

// Runs work without the loop: when this thread holds a loan, it is given
// back during work and borrowed again afterwards (ErrStopped, or the input's
// error, when that fails: the caller then no longer holds the loop).
// Otherwise work runs as it is.
base::Error WithoutLoop(const std::function<void()>& work);

// What a borrower must do on the loop around each WithoutLoop of its
// thread, for the guard's life: releasing runs just before the loop is
// given back, retaken just after it is held again (not when that failed).
// Guards nest; the innermost runs first on release and last on retaking.
class ReleaseHooks {
 public:
  ReleaseHooks(std::function<void()> releasing, std::function<void()> retaken);
  ~ReleaseHooks();
  ReleaseHooks(const ReleaseHooks&) = delete;
  ReleaseHooks& operator=(const ReleaseHooks&) = delete;

 private:
  friend base::Error WithoutLoop(const std::function<void()>& work);
  std::function<void()> releasing_;
  std::function<void()> retaken_;
  ReleaseHooks* previous_;
};

// Whether this thread lost the loop it borrowed: inside a LoanScope whose
// loan was given back and could not be taken again (the loop stopped).
// Such code must touch no state of the loop's. False outside every scope.
bool LostLoan();

}  // namespace runloop
