#include "broadcast/looped_testing.h"

namespace broadcast::testing {

bool Eventually(const std::function<bool()>& cond) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20 * base::Second);
  for (; !ctx.Err(); (void)base::Sleep(ctx, 5 * base::Millisecond)) {
    if (cond()) return true;
  }
  return cond();
}

Looped::Looped(base::Logger log, std::vector<std::pair<std::string, runloop::FuncChan>> inputs) {
  bc_ = NewBroadcastController("test", &rl_, std::move(log));
  for (auto& [role, chan] : inputs) EXPECT_FALSE(rl_.Input(role, chan));
  sync_ = *runloop::NewInput(rl_, "sync");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel_ = cancel;
  loop_ = std::thread([this, ctx = ctx] { (void)rl_.Run(ctx); });
}

Looped::~Looped() {
  OnLoop([&] { bc_->RemoveObservationsBy(this); });
  cancel_();
  loop_.join();
}

void Looped::OnLoop(std::function<void()> f) {
  std::promise<void> done;
  EXPECT_FALSE(sync_.Enqueue([&] {
    f();
    done.set_value();
  }));
  done.get_future().get();
}

void Looped::Observe(Broadcaster b, const std::vector<std::string>& names) { bc_->AddObserver(this, b, names); }

std::vector<Looped::Received> Looped::Got() {
  std::lock_guard lock(mu_);
  return got_;
}

std::vector<std::string> Looped::Names() {
  std::vector<std::string> out;
  for (auto& r : Got()) out.push_back(r.name);
  return out;
}

void Looped::Clear() {
  std::lock_guard lock(mu_);
  got_.clear();
}

bool Looped::Await(size_t count) {
  return Eventually([&] { return Got().size() >= count; });
}

base::Error Looped::BroadcasterDidNotify(const base::Context&, BroadcastController&, Broadcaster from,
                                         std::string_view name, const Info& info) {
  std::lock_guard lock(mu_);
  got_.push_back({from, std::string(name), info});
  return {};
}

}  // namespace broadcast::testing
