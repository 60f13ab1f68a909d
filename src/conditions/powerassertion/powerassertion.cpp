#include "conditions/powerassertion/powerassertion.h"

#include <utility>

namespace conditions::powerassertion {

namespace {

// The only assertions that keep the machine awake for a user; every other
// one the platform reports ("powerassertion.unknown.…") does not count.
constexpr std::string_view kSystem = "powerassertion.useridle.system";
constexpr std::string_view kDisplay = "powerassertion.useridle.display";

}  // namespace

Condition::Condition(broadcast::BroadcastController& broadcast, PowerAssertionsFunc pa, base::Logger logger)
    : Immediate(broadcast, std::move(logger)), pa_(std::move(pa)) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, PowerAssertionsFunc pa,
                               base::Logger logger) {
  return std::make_unique<Condition>(broadcast, std::move(pa), std::move(logger));
}

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment&,
                                     specification::ConditionPowerAssertions&) {
  auto names = QK_TRY(pa_(ctx));
  for (const auto& name : names) {
    if (name == kSystem || name == kDisplay) return true;
  }
  return false;
}

}  // namespace conditions::powerassertion
