/*
 * Moves the right to act as the loop between threads. Borrow takes a waiting loop directly or
 * sends a closure that parks the loop thread, and the two sides then signal through a shared
 * phase. Each thread keeps its innermost scope and hooks in thread-local chains, which WithoutLoop
 * follows to give the loop back around long work and take it again.
 */
#include "runloop/loan.h"

#include <vector>

namespace runloop {

namespace {
thread_local LoanScope* current = nullptr;
thread_local ReleaseHooks* hooks = nullptr;
}  // namespace

// The parked loop's side of one lending.
struct Loan::state {
  // Goes from kAsked to kLent to kReturned, or from kAsked to kDropped when the closure is
  // destroyed unrun.
  enum class Phase { kAsked, kLent, kDropped, kReturned };
  std::mutex mu;
  std::condition_variable cv;
  Phase phase = Phase::kAsked;

  void Set(Phase p) {
    {
      std::lock_guard lock(mu);
      phase = p;
    }
    cv.notify_all();
  }
  Phase WaitWhile(Phase p) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return phase != p; });
    return phase;
  }
};

// The closure the loop runs: lends the loop and parks it until the borrower
// gives it back. Destroyed unrun (a stopping loop), it tells the borrower.
class Loan::lending {
 public:
  explicit lending(std::shared_ptr<Loan::state> s) : s_(std::move(s)) {}
  lending(lending&& o) noexcept : s_(std::move(o.s_)) {}
  lending& operator=(lending&&) = delete;
  ~lending() {
    if (s_) s_->Set(Loan::state::Phase::kDropped);
  }
  void operator()() {
    s_->Set(Loan::state::Phase::kLent);
    s_->WaitWhile(Loan::state::Phase::kLent);
    // Without this the destructor would overwrite the phase with kDropped after the closure has
    // run.
    s_.reset();
  }

 private:
  std::shared_ptr<Loan::state> s_;
};

base::Error Loan::Borrow(const base::Context& ctx) {
  // A loan still held would keep the loop from ever taking the new request.
  GiveBack();
  if (input_.lendWaiting(ctx)) {
    direct_ = true;
    return {};
  }
  auto s = std::make_shared<state>();
  QK_RETURN_IF_ERROR(input_.Deliver(ctx, lending(s)));
  if (s->WaitWhile(state::Phase::kAsked) != state::Phase::kLent) return ErrStopped;
  state_ = std::move(s);
  return {};
}

void Loan::GiveBack() {
  if (direct_) {
    direct_ = false;
    input_.endLentWaiting();
    return;
  }
  if (!state_) return;
  state_->Set(state::Phase::kReturned);
  state_.reset();
}

LoanScope::LoanScope(Loan& loan, std::function<void()> released, std::function<void()> retaking)
    : loan_(loan), released_(std::move(released)), retaking_(std::move(retaking)), previous_(current) {
  current = this;
}
LoanScope::~LoanScope() { current = previous_; }

base::Error WithoutLoop(const std::function<void()>& work) {
  LoanScope* scope = current;
  if (scope == nullptr || !scope->loan_.Held()) {
    work();
    return {};
  }
  Loan* loan = &scope->loan_;
  // The hooks may need the loop, so they run before it is given back.
  for (ReleaseHooks* h = hooks; h != nullptr; h = h->previous_) {
    if (h->releasing_) h->releasing_();
  }
  loan->GiveBack();
  if (scope->released_) scope->released_();
  work();
  if (scope->retaking_) scope->retaking_();
  QK_RETURN_IF_ERROR(loan->Borrow(base::Background()));
  // The chain leads only outward, so it is collected and walked backwards. With B made inside A,
  // release runs B, A and retaking runs A, B.
  std::vector<ReleaseHooks*> outward;
  for (ReleaseHooks* h = hooks; h != nullptr; h = h->previous_) outward.push_back(h);
  for (auto it = outward.rbegin(); it != outward.rend(); ++it) {
    if ((*it)->retaken_) (*it)->retaken_();
  }
  return {};
}

ReleaseHooks::ReleaseHooks(std::function<void()> releasing, std::function<void()> retaken)
    : releasing_(std::move(releasing)), retaken_(std::move(retaken)), previous_(hooks) {
  hooks = this;
}
ReleaseHooks::~ReleaseHooks() { hooks = previous_; }

bool LostLoan() { return current != nullptr && !current->loan_.Held(); }

}  // namespace runloop
