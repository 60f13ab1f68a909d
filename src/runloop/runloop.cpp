#include "runloop/runloop.h"

#include <algorithm>
#include <utility>

namespace runloop {

const base::Error ErrStopped = base::New("runloop stopped");
const base::Error ErrInputRemoved = base::New("runloop input removed");

namespace detail {

// Whether the loop takes closures. A generation is the time from one Run to
// the end of the next: its context is live while the loop runs (and before
// the first Run) and ends when Run returns. Everything that waits to hand a
// closure over waits on the current generation, so a stop releases it.
struct runState {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t id = 0;
  base::Context ctx;
  base::CancelFunc cancel;
  bool closed = false;

  runState() { std::tie(ctx, cancel) = base::WithCancel(base::Background()); }

  std::pair<base::Context, uint64_t> Current() {
    std::lock_guard lock(mu);
    return {ctx, id};
  }

  // Run starts: a stopped loop opens a new generation.
  void Begin() {
    std::lock_guard lock(mu);
    if (closed || !ctx.Err()) return;
    std::tie(ctx, cancel) = base::WithCancel(base::Background());
    id++;
    cv.notify_all();
  }

  // Run returns.
  void End() {
    std::lock_guard lock(mu);
    cancel();
  }

  // The loop goes away.
  void Close() {
    std::lock_guard lock(mu);
    closed = true;
    cancel();
    cv.notify_all();
  }

  void Wake() {
    std::lock_guard lock(mu);
    cv.notify_all();
  }

  // Waits until a generation after `seen` begins, the loop closes or `until`
  // ends (whoever ends it must call Wake).
  void WaitChange(uint64_t seen, const base::Context& until) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return id != seen || closed || until.Done().Ready(); });
  }

  // The loop lent straight to a borrower while its thread waits for
  // closures. Waking a sleeping thread to park it, and then the borrower
  // again, is most of what a request served on the loop costs; a loop that
  // has nothing to do can be had without either. The loop thread takes
  // nothing from its queue until the borrower gives it back, then runs the
  // cycle that follows every closure (kOwed), as it would after a lending
  // closure.
  enum class Idle { kBusy, kWaiting, kLent, kOwed };
  std::mutex idleMu;
  std::condition_variable idleCv;
  Idle idle = Idle::kBusy;
  base::CancelFunc wakeWaiting;  // ends the loop thread's wait for closures
  // Closures on their way to the loop thread: offered, or taken by it but
  // not yet seen. While there are any, the loop is not lent at once: it has
  // work that came first.
  int arriving = 0;

  void Arriving() {
    std::lock_guard lock(idleMu);
    ++arriving;
  }
  // An offer given up (the closure was not taken).
  void NotArriving() {
    std::lock_guard lock(idleMu);
    --arriving;
  }

  // The loop thread is about to wait for closures; wake ends that wait.
  void Waiting(base::CancelFunc wake) {
    std::lock_guard lock(idleMu);
    idle = Idle::kWaiting;
    wakeWaiting = std::move(wake);
  }
  // The loop thread's wait has ended, with a closure when took: waits while
  // the loop is lent, then tells whether a loan ended meanwhile (its cycle
  // is owed).
  bool DoneWaiting(bool took) {
    std::unique_lock lock(idleMu);
    if (took) --arriving;
    idleCv.wait(lock, [&] { return idle != Idle::kLent; });
    bool owed = idle == Idle::kOwed;
    idle = Idle::kBusy;
    wakeWaiting = nullptr;
    return owed;
  }
  bool TryLend() {
    std::lock_guard lock(idleMu);
    if (idle != Idle::kWaiting || arriving > 0) return false;
    idle = Idle::kLent;
    return true;
  }
  void EndLend() {
    base::CancelFunc wake;
    {
      std::lock_guard lock(idleMu);
      idle = Idle::kOwed;
      wake = wakeWaiting;
    }
    idleCv.notify_all();
    if (wake) wake();
  }
};

// What an input's forwarder and its senders share.
struct inputLink {
  std::shared_ptr<runState> run;
  base::Context fctx;  // the forwarder's context; ends when the role is removed
  FuncChan aggregate;  // the loop's queue
  // The input's one place in the loop's queue: whoever offers a closure of
  // this input to the loop (its forwarder, or a sender that hands its own
  // closure over) holds the token meanwhile, so that one busy input never
  // crowds the others out.
  base::Chan<bool> turn{1};

  std::mutex mu;
  uint64_t gen = UINT64_MAX;
  base::Context accept;
  base::CancelFunc cancelAccept;
  std::function<bool()> unregister;

  inputLink(std::shared_ptr<runState> r, base::Context f, FuncChan a)
      : run(std::move(r)), fctx(std::move(f)), aggregate(std::move(a)) {
    turn.TrySend(true);
  }

  // Offers f to the loop while ctx lasts, waiting for the input's turn
  // first. f is destroyed unrun when ctx ends before the loop takes it.
  base::Error Offer(const base::Context& ctx, Func f) {
    if (!turn.Receive(ctx)) return ctx.Err();
    run->Arriving();
    base::Error err = aggregate.Send(ctx, std::move(f));
    if (err) run->NotArriving();
    turn.TrySend(true);
    return err;
  }

  ~inputLink() {
    if (unregister) unregister();
    if (cancelAccept) cancelAccept();
  }

  // A context that ends when the role is removed or the current generation
  // ends: closures are taken from the input only while it is live.
  base::Context Accepting() {
    auto [g, id] = run->Current();
    std::lock_guard lock(mu);
    if (gen != id) {
      if (unregister) unregister();
      if (cancelAccept) cancelAccept();
      auto [c, cancel] = base::WithCancel(fctx);
      accept = c;
      cancelAccept = cancel;
      unregister = base::AfterFunc(g, cancel);
      gen = id;
    }
    return accept;
  }
};

namespace {

// Takes closures from the input and offers them to the loop, one at a time.
void forward(const std::shared_ptr<inputLink>& link, FuncChan in) {
  runState& run = *link->run;
  auto stopWake = base::AfterFunc(link->fctx, [r = link->run] { r->Wake(); });
  while (!link->fctx.Err()) {
    auto [g, id] = run.Current();
    if (g.Err()) {
      // Stopped: take nothing until the loop runs again.
      run.WaitChange(id, link->fctx);
      continue;
    }
    auto r = in.Receive(link->Accepting());
    if (!r) {
      if (r.error() == base::ErrClosed) break;  // the owner closed its queue
      continue;
    }
    // Offered until the loop takes it; not given up when the role goes, only
    // when the loop stops (then the closure is destroyed unrun).
    [[maybe_unused]] auto [now, current] = run.Current();
    if (!now.Err()) (void)link->Offer(now, std::move(*r));
  }
  stopWake();
}

}  // namespace
}  // namespace detail

// ---------------------------------------------------------------- Input

base::Error Input::Enqueue(Func f) const { return enqueue(nullptr, std::move(f), false); }

base::Error Input::Enqueue(const base::Context& ctx, Func f) const { return enqueue(&ctx, std::move(f), false); }

base::Error Input::Deliver(const base::Context& ctx, Func f) const { return enqueue(&ctx, std::move(f), true); }

bool Input::lendWaiting(const base::Context& ctx) const {
  if (!link_ || ctx.Err() || link_->Accepting().Err()) return false;
  return link_->run->TryLend();
}

void Input::endLentWaiting() const { link_->run->EndLend(); }

base::Error Input::enqueue(const base::Context* ctx, Func f, bool direct) const {
  if (!link_) return ErrInputRemoved;
  if (ctx != nullptr) {
    if (base::Error err = ctx->Err()) return err;
  }
  base::Context accepting = link_->Accepting();
  // A forwarder may still be waiting on the queue for a moment after the
  // stop or removal: do not hand it anything new.
  base::Error err = accepting.Err();
  auto send = [&](const base::Context& until) {
    return direct ? link_->Offer(until, std::move(f)) : c_.Send(until, std::move(f));
  };
  if (!err && ctx == nullptr) {
    err = send(accepting);
  } else if (!err) {
    auto [both, cancel] = base::WithCancel(accepting);
    auto unregister = base::AfterFunc(*ctx, cancel);
    err = send(both);
    unregister();
    cancel();
  }
  if (!err) return {};
  if (ctx != nullptr && !accepting.Err() && ctx->Err()) return ctx->Err();
  return link_->fctx.Err() ? ErrInputRemoved : ErrStopped;
}

// ---------------------------------------------------------------- loopChannels

loopChannels::loopChannels(std::shared_ptr<detail::runState> run) : run_(std::move(run)) {}

loopChannels::~loopChannels() { shutdown(); }

void loopChannels::reapLocked() {
  std::erase_if(forwarders_, [](forwarder& f) {
    if (!f.done->load()) return false;
    f.thread.join();
    return true;
  });
}

base::Result<std::shared_ptr<detail::inputLink>> loopChannels::add(std::string_view role, FuncChan c) {
  std::unique_lock lock(mu_);
  for (const loopChannel& ch : channels_) {
    if (ch.role == role) return std::unexpected(base::MakeError<ErrDuplicateRoleErr>(std::string(role)));
  }
  reapLocked();
  auto [fctx, cancel] = base::WithCancel(ctx_);
  auto link = std::make_shared<detail::inputLink>(run_, fctx, aggregate_);
  channels_.push_back(loopChannel{std::string(role), c, cancel});
  auto done = std::make_shared<std::atomic<bool>>(false);
  forwarders_.push_back(forwarder{std::string(role), std::jthread([link, c, done] {
                                    detail::forward(link, c);
                                    done->store(true);
                                  }),
                                  done});
  return link;
}

void loopChannels::remove(std::string_view role) {
  std::vector<forwarder> ending;
  {
    std::unique_lock lock(mu_);
    std::vector<base::CancelFunc> cancels;
    std::erase_if(channels_, [&](loopChannel& ch) {
      if (ch.role != role) return false;
      cancels.push_back(ch.cancel);
      return true;
    });
    for (auto& cancel : cancels) cancel();
    reapLocked();
    // A stopped loop takes nothing: the role's forwarder, cancelled, ends
    // at once and is joined here. Otherwise it may still be offering a
    // closure to the loop (whose thread may be this one) and is joined by
    // a later reap; a loop that is never destroyed (the process's, which
    // removes its roles after it stops) would keep it to the end.
    if (!cancels.empty() && run_->Current().first.Err()) {
      for (auto it = forwarders_.begin(); it != forwarders_.end();) {
        if (it->role != role) {
          ++it;
          continue;
        }
        ending.push_back(std::move(*it));
        it = forwarders_.erase(it);
      }
    }
  }
  for (forwarder& f : ending) f.thread.join();
}

bool loopChannels::isEmpty() const {
  std::shared_lock lock(mu_);
  return channels_.empty();
}

void loopChannels::shutdown() {
  std::vector<forwarder> all;
  {
    std::unique_lock lock(mu_);
    for (auto& ch : channels_) ch.cancel();
    channels_.clear();
    all = std::move(forwarders_);
    forwarders_.clear();
  }
  for (auto& f : all) f.thread.join();
}

// ---------------------------------------------------------------- loopFunctions

base::Error loopFunctions::add(std::string_view role, Func f) {
  std::lock_guard lock(mu_);
  for (const loopFunction& lf : lfs_) {
    if (lf.role == role) return base::MakeError<ErrDuplicateRoleErr>(std::string(role));
  }
  lfs_.push_back(loopFunction{std::string(role), std::move(f)});
  return {};
}

void loopFunctions::remove(std::string_view role) {
  std::lock_guard lock(mu_);
  std::erase_if(lfs_, [&](const loopFunction& lf) { return lf.role == role; });
}

void loopFunctions::call() {
  std::lock_guard lock(mu_);
  for (loopFunction& lf : lfs_) {
    if (lf.f) lf.f();
  }
}

// ---------------------------------------------------------------- RunLoop

RunLoop::RunLoop() : run_(std::make_shared<detail::runState>()), input_(run_) {}

RunLoop::~RunLoop() {
  run_->Close();
  input_.shutdown();
}

base::Error RunLoop::Input(std::string_view role, FuncChan c) {
  auto link = input_.add(role, std::move(c));
  if (!link) return link.error();
  return {};
}

base::Error RunLoop::Core(std::string_view role, Func f) { return core_.add(role, std::move(f)); }

base::Error RunLoop::After(std::string_view role, Func f) { return after_.add(role, std::move(f)); }

void RunLoop::Remove(std::string_view role) {
  input_.remove(role);
  core_.remove(role);
  after_.remove(role);
}

void RunLoop::singleCycle() {
  core_.call();
  after_.call();
}

base::Error RunLoop::Run(const base::Context& ctx) {
  run_->Begin();
  // The wait for closures ends with ctx, or earlier when a loan made while
  // the loop waited ends (detail::runState::Idle): then the context is made
  // again.
  base::Context waiting;
  base::CancelFunc wake;
  struct StopOnReturn {
    detail::runState& run;
    base::CancelFunc& wake;
    ~StopOnReturn() {
      if (wake) wake();
      run.End();
    }
  } stop{*run_, wake};

  for (;;) {
    if (input_.isEmpty()) {
      if (base::Error err = ctx.Err()) return err;
      singleCycle();
      continue;
    }
    if (base::Error err = ctx.Err()) return err;
    if (!wake || waiting.Err()) {
      if (wake) wake();
      std::tie(waiting, wake) = base::WithCancel(ctx);
    }
    run_->Waiting(wake);
    auto f = input_.aggregate().Receive(waiting);
    if (run_->DoneWaiting(f.has_value())) singleCycle();
    if (!f) {
      if (base::Error err = ctx.Err()) return err;
      continue;
    }
    if (*f) (*f)();
    singleCycle();
  }
}

std::unique_ptr<RunLoop> New() { return std::make_unique<RunLoop>(); }

RunLoop& MainRunLoop() {
  // Never destroyed: threads may still hand work in while the process exits.
  static RunLoop* loop = new RunLoop();
  return *loop;
}

base::Result<Input> NewInput(RunLoop& loop, std::string_view role) {
  FuncChan c;
  auto link = loop.input_.add(role, c);
  if (!link) return std::unexpected(link.error());
  return runloop::Input(std::move(c), std::move(*link));
}

}  // namespace runloop
