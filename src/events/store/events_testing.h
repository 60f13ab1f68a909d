// Test helpers of the event model: small events, the default hooks their
// expansion needs, and the state file's values (persistence_testing.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "persistence/persistence_testing.h"
#include "specification/inmemory/records.h"
#include "specification/record.h"
#include "specification/wire_testing.h"

namespace events::testing {

// An in-memory event with an ID and a name and nothing else.
inline std::shared_ptr<specification::inmemory::Event> NewEvent(std::string id, std::string name) {
  auto event = std::make_shared<specification::inmemory::Event>();
  event->PrivateUniqueID = specification::UniqueID(std::move(id));
  event->PrivateName = std::move(name);
  return event;
}

// The default hooks that expanding an event or a domain needs, set for as
// long as it lives: IDs "ID-1", "ID-2" ... in call order, no triggers,
// conditions or actions, an empty criteria record.
class EventHooks {
 public:
  EventHooks()
      : event_id_(specification::EventUniqueIDDefault, next()),
        domain_id_(specification::DomainUniqueIDDefault, next()),
        source_id_(specification::DomainServerSourceIdDefault, next()),
        triggers_(specification::EventTriggersDefault, none<specification::Trigger>()),
        actions_(specification::EventActionsDefault, none<specification::Action>()),
        conditions_(specification::CriteriaConditionsDefault, none<specification::Condition>()),
        criteria_(specification::EventCriteriaDefault, [](const base::Context&) {
          return specification::Got<std::shared_ptr<specification::Criteria>>{
              std::make_shared<specification::inmemory::Criteria>(), {}};
        }) {}

 private:
  specification::DefaultFunc<specification::UniqueID> next() {
    return [this](const base::Context&) {
      return specification::Got<specification::UniqueID>{specification::UniqueID("ID-" + std::to_string(++ids_)), {}};
    };
  }
  template <class T>
  static specification::DefaultFunc<specification::Collection> none() {
    return [](const base::Context&) { return specification::CollectionOver(std::vector<std::shared_ptr<T>>{}); };
  }

  int ids_ = 0;
  specification::WithHook<specification::UniqueID> event_id_, domain_id_, source_id_;
  specification::WithHook<specification::Collection> triggers_, actions_, conditions_;
  specification::WithHook<std::shared_ptr<specification::Criteria>> criteria_;
};

using ::persistence::testing::CanonicalXML;
using ::persistence::testing::PlistValue;
using ::persistence::testing::ReadFixture;

}  // namespace events::testing
