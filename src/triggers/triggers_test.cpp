#include "specification/inmemory/records.h"
#include "triggers/triggers.h"

#include "events/domains/domains.h"
#include "events/events.h"
#include "base/format.h"
#include "base/json/json.h"
#include "internal/copies/copies.h"
#include "internal/log_testing.h"
#include "triggers/assistant.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace triggers {
namespace {

using specification::TriggerType;
using InMemory = specification::inmemory::Trigger;

std::shared_ptr<InMemory> Once(int minute) {
  auto t = std::make_shared<InMemory>();
  t->PrivateType = TriggerType::kOnce;
  t->PrivateDate = base::Date(2026, base::Month::kMay, 1, 12, minute, 0, 0, base::UTC());
  return t;
}

std::shared_ptr<InMemory> OfType(TriggerType type) {
  auto t = std::make_shared<InMemory>();
  t->PrivateType = type;
  return t;
}

struct Recorder : broadcast::Observer {
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info& info) override {
    auto id = TriggerID(info);
    const UniqueID* event = info.Get<UniqueID>(kEventIDKey);
    posts.push_back(std::string(name) + " " + (id ? id->value.substr(0, 6) : "?") + " " +
                    (event ? event->value : "?"));
    return {};
  }
  std::vector<std::string> posts;
};

// A kind whose first base class is not the trigger base: it is known by its
// most-derived address all the same.
struct Other {
  virtual ~Other() = default;
  int padding = 1;
};
struct Kind : Other, trigger::Base {
  explicit Kind(broadcast::BroadcastController& bc) : trigger::Base(bc, base::Logger()) {}
};

struct Fixture {
  Fixture() {
    kind = std::make_shared<Kind>(*bc);
    EXPECT_FALSE(registry->AddController(TriggerType::kOnce, kind));
    bc->AddObserver(&recorder, registry.get());
  }
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  std::unique_ptr<Triggers> registry = New(*bc, base::Logger());
  std::shared_ptr<Kind> kind;
  Recorder recorder;
  base::Context ctx;
};

TEST(TriggerIDTest, MadeOfEventIndexAndContent) {
  auto id7 = MakeTriggerID("E", 7, *Once(0));
  ASSERT_TRUE(id7.has_value());
  EXPECT_EQ(id7->value.substr(0, 36), "3a3ea00cfc35332cedf6e5e9a32e94da-07-");
  EXPECT_EQ(id7->value.size(), 68u);
  auto id12 = MakeTriggerID("E", 12, *Once(0));
  EXPECT_EQ(id12->value.substr(33, 2), "12");
  auto moved = MakeTriggerID("E", 7, *Once(5));
  EXPECT_EQ(moved->value.substr(0, 36), id7->value.substr(0, 36));
  EXPECT_NE(moved->value.substr(36), id7->value.substr(36));
  EXPECT_EQ(MakeTriggerID("E", 7, *Once(0))->value, id7->value);
}

TEST(TriggersTest, QueueRelayAndRemove) {
  Fixture f;
  auto id = f.registry->CreateQueuedTriggerWithEventID(f.ctx, Once(1), 0, "E");
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  auto second = f.registry->CreateQueuedTriggerWithEventID(f.ctx, Once(2), 1, "E");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(f.registry->CreateQueuedTriggerWithEventID(f.ctx, Once(1), 0, "F").value().value.substr(33, 2), "00");

  // The same record again: refused, the first context kept.
  EXPECT_EQ(f.registry->CreateQueuedTriggerWithEventID(f.ctx, Once(1), 0, "E").error(),
            trigger::ErrDuplicateIdentifier);
  EXPECT_EQ(f.registry->EventIDWithTriggerID(*id).value().eventID.value, "E");

  std::vector<UniqueID> ids = f.registry->TriggersWithEventID("E");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_LT(ids[0].value, ids[1].value);
  EXPECT_TRUE(f.registry->TriggersWithEventID("nobody").empty());
  EXPECT_EQ(f.registry->TriggerIDWithEventID("E", 1)->value, second->value);

  // The kind fires: relayed with the event added, whatever base class comes
  // first in the kind.
  ASSERT_FALSE(f.kind->NotifyAs(f.ctx, trigger::Identity(*f.kind), trigger::kTriggered, *id));
  EXPECT_EQ(f.recorder.posts.back(), "triggers.triggered " + id->value.substr(0, 6) + " E");
  EXPECT_EQ(f.registry->BroadcasterDidNotify(f.ctx, *f.bc, nullptr, "triggers.triggered",
                                             broadcast::Info{{"triggers.triggerid", UniqueID("nope")}})
                .Message(),
            "unknown trigger id: \"nope\"");

  ASSERT_FALSE(f.registry->RemoveQueuedTriggerWithTriggerID(f.ctx, *id));
  EXPECT_EQ(f.recorder.posts.back(), "triggers.removed " + id->value.substr(0, 6) + " E");
  EXPECT_EQ(f.registry->EventIDWithTriggerID(*id).error().Message(), "unknown trigger id: \"" + id->value + "\"");
  EXPECT_EQ(f.registry->RemoveQueuedTriggerWithTriggerID(f.ctx, *id).Message(), "unknown id: \"" + id->value + "\"");
  EXPECT_FALSE(f.registry->RemoveQueuedTriggersWithEventID(f.ctx, "E"));
  EXPECT_TRUE(f.registry->TriggersWithEventID("E").empty());
  EXPECT_EQ(f.kind->Len(), 1u);  // F's trigger

  // Without a context, cancel and reset do nothing and fail nothing.
  EXPECT_EQ(f.registry->CancelTriggerWithTriggerID(f.ctx, *id).value(), false);
  EXPECT_EQ(f.registry->ResetTriggerWithTriggerID(f.ctx, *id).value(), false);
}

TEST(TriggersTest, RefusalsLeaveNothingBehind) {
  Fixture f;
  EXPECT_EQ(f.registry->AddController(TriggerType::kOnce, f.kind).Message(), "duplicate \"once\" controller");
  EXPECT_EQ(f.registry->AddController(TriggerType::kPowerOn, nullptr).Message(), "nil \"power on\" controller");
  EXPECT_EQ(f.registry->CreateQueuedTriggerWithEventID(f.ctx, OfType(TriggerType::kDaily), 0, "E").error().Message(),
            "unknown trigger type: daily");
  EXPECT_EQ(f.registry->Validate(f.ctx, nullptr).Message(), "expect non-nil trigger");
  EXPECT_EQ(f.registry->Validate(f.ctx, std::make_shared<InMemory>()).Message(), "expect non-nil trigger type");

  // A kind that keeps a trigger whose first-trigger hook failed: the
  // registry takes it out again, so the same trigger queues once the hook
  // succeeds.
  bool fail = true;
  f.kind->DidCreate = [&](const base::Context&) { return fail ? base::New("no watch") : base::Error(); };
  auto refused = f.registry->CreateQueuedTriggerWithEventID(f.ctx, Once(1), 0, "E");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "no watch");
  EXPECT_EQ(f.kind->Len(), 0u);
  EXPECT_TRUE(f.registry->TriggersWithEventID("E").empty());
  fail = false;
  EXPECT_TRUE(f.registry->CreateQueuedTriggerWithEventID(f.ctx, Once(1), 0, "E").has_value());
  // Nothing was posted for the refused attempt.
  EXPECT_EQ(f.recorder.posts.size(), 1u);
}

TEST(TriggersTest, EqualTellsAbsentFromFalse) {
  auto a = OfType(TriggerType::kLogIn);
  auto b = OfType(TriggerType::kLogIn);
  EXPECT_TRUE(Equal(a, b).value());
  EXPECT_TRUE(Equal(nullptr, nullptr).value());
  EXPECT_FALSE(Equal(a, nullptr).value());
  b->PrivateNotifyCancel = false;
  EXPECT_FALSE(Equal(a, b).value());
}

TEST(AccessorsTest, SharedSettings) {
  auto once = Once(0);
  DriftSetting drift = TriggerDrift(once);
  EXPECT_TRUE(drift.present);
  EXPECT_EQ(drift.seconds, 120);
  once->PrivateDrift = 30;
  EXPECT_EQ(TriggerDrift(once).seconds, 30);
  DriftSetting none = TriggerDrift(OfType(TriggerType::kLogIn));
  EXPECT_FALSE(none.present);
  EXPECT_FALSE(none.err);

  DateSetting date = TriggerDate(once);
  EXPECT_TRUE(date.present);
  EXPECT_TRUE(date.date.Equal(*once->PrivateDate));
  EXPECT_FALSE(TriggerDate(OfType(TriggerType::kLogIn)).present);
  EXPECT_FALSE(TriggerDate(nullptr).present);

  EXPECT_EQ(TriggerSessionType(nullptr).type, specification::UserSessionType::kGraphical);
  EXPECT_FALSE(TriggerSessionType(nullptr).err);
  auto login = OfType(TriggerType::kLogIn);
  login->PrivateSessionType = specification::UserSessionType::kTerminal;
  EXPECT_EQ(TriggerSessionType(login).type, specification::UserSessionType::kTerminal);
  EXPECT_EQ(TriggerSessionType(once).err.Message(), "unexpected trigger type");

  auto idle = OfType(TriggerType::kInactive);
  idle->PrivateSecondsOfInactivity = 300;
  EXPECT_EQ(TriggerSecondsOfInactivity(idle).value(), 300 * base::Second);
  EXPECT_EQ(TriggerTriggerLimit(idle).value(), 300 * base::Second);
  idle->PrivateTriggerLimit = 0;
  EXPECT_EQ(TriggerTriggerLimit(idle).value(), base::Duration(std::numeric_limits<int64_t>::max()));
  idle->PrivateTriggerLimit = 60;
  EXPECT_EQ(TriggerTriggerLimit(idle).value(), 60 * base::Second);
  EXPECT_EQ(TriggerSecondsOfInactivity(once).error().Message(), "unexpected trigger type");
  EXPECT_EQ(TriggerTriggerLimit(nullptr).value(), base::Duration(0));
}

TEST(TriggerIDTest, RegistryReaderNamesItsType) {
  EXPECT_EQ(TriggerID(broadcast::Info()).error().Message(), "require info");
  EXPECT_EQ(TriggerID(broadcast::Info{{"triggers.triggerid", std::string("x")}}).error().Message(),
            "require UniqueID: string");
}


}  // namespace
}  // namespace triggers

namespace triggers {
namespace {

struct FakeModifications : Modifications {
  base::Result<std::shared_ptr<InMemory>> OriginalTrigger(const UniqueID&, int64_t, const base::Time&) override {
    return Once(0);
  }
};

TEST(QueuedTriggerAssistantTest, DescribesQueuedTriggers) {
  Fixture f;
  internal::testing::Lines lines;
  auto domains = events::domains::New(*f.bc);
  ASSERT_FALSE(domains->SetWithTypeEngine(".engine", "Engine"));
  auto events = events::New(*f.bc, *domains, base::Logger());
  FakeModifications modifications;
  auto assistant = NewQueuedTriggerAssistant(lines.Logger(), *events, *f.registry, modifications);

  auto none = assistant->CreateQueuedTriggers(f.ctx, *f.kind);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  auto stored = std::make_shared<specification::inmemory::Event>();
  stored->PrivateUniqueID = "E";
  stored->PrivateName = "Nightly";
  ASSERT_FALSE(events->Set(".engine", stored));
  ASSERT_TRUE(f.registry->CreateQueuedTriggerWithEventID(f.ctx, Once(1), 0, "E").has_value());
  ASSERT_TRUE(f.registry->CreateQueuedTriggerWithEventID(f.ctx, Once(2), 0, "gone").has_value());

  auto described = assistant->CreateQueuedTriggers(f.ctx, *f.kind);
  ASSERT_TRUE(described.has_value()) << described.error().Message();
  ASSERT_EQ(described->size(), 2u);
  auto first = std::static_pointer_cast<specification::inmemory::QueuedTrigger>((*described)[0]);
  EXPECT_EQ(first->PrivateEvent->PrivateName.value_or(""), "Nightly");
  EXPECT_TRUE(first->PrivateTrigger->PrivateDate->Equal(*Once(1)->PrivateDate));
  EXPECT_TRUE(first->PrivateOriginal->PrivateDate->Equal(*Once(0)->PrivateDate));
  auto second = std::static_pointer_cast<specification::inmemory::QueuedTrigger>((*described)[1]);
  ASSERT_NE(second->PrivateEvent, nullptr);
  EXPECT_FALSE(second->PrivateEvent->PrivateUniqueID.has_value());
  EXPECT_EQ(lines.With("missing event for trigger").size(), 1u);

  EXPECT_EQ(assistant->CreateQueuedTrigger(f.ctx, "nope", Once(1)).error().Message(), "unknown trigger id: \"nope\"");
}

// The description's event is the record the domains hand out, not a copy of
// it: over a varied schedule its bytes are those of the copy the assistant
// made of it before, and it belongs to the description alone.
TEST(QueuedTriggerAssistantTest, DescribedEventIsWhatACopyGave) {
  Fixture f;
  auto domains = events::domains::New(*f.bc);
  ASSERT_FALSE(domains->SetWithTypeEngine(".engine", "Engine"));
  ASSERT_FALSE(domains->SetWithTypeEngine(".other", "Engine"));
  auto events = events::New(*f.bc, *domains, base::Logger());
  FakeModifications modifications;
  auto assistant = NewQueuedTriggerAssistant(base::Logger(), *events, *f.registry, modifications);
  const std::vector<std::string> triggers = {
      R"({"type":"once","date":"2031-06-01T09:00:00.125+02:00"})",
      R"({"type":"daily","secondsFromMidnight":32400,"days":["Saturday","Monday"]})",
      R"({"type":"duration","seconds":90})",
      R"({"type":"start up"})",
  };
  const std::vector<std::string> extras = {
      R"("notes":"a <b> & \u2028 \"q\"","enabled":false)",
      R"("behaviours":["can perform in parallel"],"criteria":{"conditions":[{"type":"days","invert":true}]})",
      R"("criteria":{"conditions":[{"type":"audio volume","level":50}]},"image":"x.png")",
      R"("name":"caf\u00e9 \ud83d\ude00","tool":"t")",
  };
  std::vector<std::string> ids;
  for (int i = 0; i < 48; ++i) {
    std::string id = base::Sprintf("E%02d", i);
    std::string json = R"({"uniqueID":")" + id + R"(","name":"Event )" + std::to_string(i) + "\",\"triggers\":[" +
                       triggers[i % 4] + "," + triggers[(i / 4) % 4] + "]," + extras[i % 4] +
                       R"(,"actions":[{"type":"sleep","seconds":)" + std::to_string(i) + "}]}";
    auto event = std::make_shared<specification::inmemory::Event>();
    ASSERT_FALSE(base::json::Unmarshal(json, *event)) << json;
    ASSERT_FALSE(events->Set(i % 3 ? ".engine" : ".other", event));
    ASSERT_TRUE(f.registry->CreateQueuedTriggerWithEventID(f.ctx, Once(i % 60), i % 2, id).has_value());
    ids.push_back(id);
  }
  ASSERT_FALSE(events->Set(".engine", [] {
    auto event = std::make_shared<specification::inmemory::Event>();
    event->PrivateUniqueID = "bare";
    return event;
  }()));
  ASSERT_TRUE(f.registry->CreateQueuedTriggerWithEventID(f.ctx, Once(1), 0, "bare").has_value());
  ids.push_back("bare");

  auto described = assistant->CreateQueuedTriggers(f.ctx, *f.kind);
  ASSERT_TRUE(described.has_value()) << described.error().Message();
  ASSERT_EQ(described->size(), ids.size());
  for (const auto& q : *described) {
    auto queued = std::static_pointer_cast<specification::inmemory::QueuedTrigger>(q);
    ASSERT_NE(queued->PrivateEvent, nullptr);
    const std::string id = queued->PrivateEvent->PrivateUniqueID.value_or("");
    auto held = events->Event(id);
    ASSERT_TRUE(held.has_value() && *held != nullptr) << id;
    auto copy = internal::Copy(*held);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(base::json::Marshal(*queued->PrivateEvent).value(), base::json::Marshal(**copy).value()) << id;
    EXPECT_NE(queued->PrivateEvent, (*held)->Event) << id;
  }
}


}  // namespace
}  // namespace triggers
