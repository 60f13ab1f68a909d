/*
 * Measures how long the session at the screen has lasted and compares that with the condition's
 * session age. Sessions come through the Monitor interface, which has a forwarding wrapper over
 * the user monitor. The session is asked for first, so without one neither the age nor the
 * comparison method is read.
 */
#include "conditions/usersessiontime/usersessiontime.h"

#include <utility>

#include "comparison/comparison.h"

namespace conditions::usersessiontime {

namespace {

class userMonitor final : public Monitor {
 public:
  explicit userMonitor(const usermonitor::Monitor& m) : m_(m) {}
  std::optional<usermonitor::Session> ConsoleSession() const override { return m_.ConsoleSession(); }

 private:
  const usermonitor::Monitor& m_;
};

}  // namespace

// The caller owns the wrapper but not the monitor behind it, which must outlive the wrapper.
std::unique_ptr<Monitor> FromUserMonitor(const usermonitor::Monitor& monitor) {
  return std::make_unique<userMonitor>(monitor);
}

Condition::Condition(broadcast::BroadcastController& broadcast, const Monitor* monitor, base::Logger logger)
    : Immediate(broadcast, std::move(logger)), monitor_(monitor) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Monitor* monitor, base::Logger logger) {
  return std::make_unique<Condition>(broadcast, monitor, std::move(logger));
}

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment& env,
                                     specification::ConditionUserSessionTime& view) {
  std::optional<usermonitor::Session> session = monitor_ ? monitor_->ConsoleSession() : std::nullopt;
  // Nobody at the screen: no session time to compare, whatever the method.
  if (!session) return false;

  // Whole seconds, truncated: 59.9 seconds count as 59.
  int64_t elapsed = env.Time().Sub(session->Time) / base::Second;
  QK_GET(age, view.SessionAge());
  // The lambda borrows view, so the comparator must not outlive this call.
  comparison::GotNumericComparator comparator([&view] { return view.Comparison(); });
  // An unset age counts as 0, so under the default method a session passes after one full second,
  // since 0 > 0 is false.
  bool perform = QK_TRY(comparison::CompareNumericUsing(ctx, elapsed, age.value_or(0), comparator,
                                                        specification::NumericComparison::kGreaterThan, Logger));
  return perform;
}

}  // namespace conditions::usersessiontime
