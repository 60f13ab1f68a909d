// The default hooks that expanding events and domains needs, as the daemon
// installs them at start-up but with fixed identifiers, for the fuzz targets
// that restore or decode events.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "specification/hooks.h"
#include "specification/inmemory/records.h"
#include "specification/record.h"

namespace fuzz {

inline void installHooks() {
  auto id = [](const base::Context&) { return specification::Got<specification::UniqueID>{"ID", {}}; };
  specification::EventUniqueIDDefault = id;
  specification::DomainUniqueIDDefault = id;
  specification::DomainServerSourceIdDefault = id;
  specification::EventTriggersDefault = [](const base::Context&) {
    return specification::CollectionOver(std::vector<std::shared_ptr<specification::Trigger>>{});
  };
  specification::EventActionsDefault = [](const base::Context&) {
    return specification::CollectionOver(std::vector<std::shared_ptr<specification::Action>>{});
  };
  specification::CriteriaConditionsDefault = [](const base::Context&) {
    return specification::CollectionOver(std::vector<std::shared_ptr<specification::Condition>>{});
  };
  specification::EventCriteriaDefault = [](const base::Context&) {
    return specification::Got<std::shared_ptr<specification::Criteria>>{
        std::make_shared<specification::inmemory::Criteria>(), {}};
  };
}

}  // namespace fuzz
