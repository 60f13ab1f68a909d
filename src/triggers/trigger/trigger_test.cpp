#include "triggers/trigger/trigger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/time.h"
#include "specification/inmemory/records.h"

namespace triggers::trigger {
namespace {

using specification::UniqueID;

TriggerPtr Once(int minute) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kOnce;
  t->PrivateDate = base::Date(2026, base::Month::kMay, 1, 12, minute, 0, 0, base::UTC());
  return t;
}

base::Time DateOf(const TriggerPtr& t) {
  return *std::static_pointer_cast<specification::inmemory::Trigger>(t)->PrivateDate;
}

// Records what a broadcaster posts.
struct Recorder : broadcast::Observer {
  struct Post {
    broadcast::Broadcaster from;
    std::string name;
    std::string id;
  };
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster from,
                                   std::string_view name, const broadcast::Info& info) override {
    auto id = TriggerID(info);
    posts.push_back({from, std::string(name), id ? id->value : "?"});
    return {};
  }
  std::vector<Post> posts;
};

struct Fixture {
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  base::Context ctx;
};

void crowdedInsertions(bool byKey);

std::vector<std::string> Walked(Controller& c) {
  std::vector<std::string> ids;
  EXPECT_FALSE(c.Walk([&](const UniqueID& id, const TriggerPtr&) {
    ids.push_back(id.value);
    return base::Error();
  }));
  return ids;
}

TEST(BaseTest, OrderHooksAndErrors) {
  Fixture f;
  auto b = NewBase(*f.bc, base::Logger());
  std::vector<std::string> calls;
  b->Less = [](const Identified& x, const Identified& y) { return Base::LessAnswer{DateOf(x.T) < DateOf(y.T), {}}; };
  b->DidCreate = [&](const base::Context&) { calls.push_back("create"); return base::Error(); };
  b->DidRelease = [&](const base::Context&) { calls.push_back("release"); return base::Error(); };
  b->DidAdd = [&](const base::Context&, const UniqueID& id, const TriggerPtr&) {
    calls.push_back("add " + id.value);
    return base::Error();
  };
  b->DidRemove = [&](const base::Context&, const UniqueID& id) {
    calls.push_back("remove " + id.value);
    return base::Error();
  };

  // Dated adds come back earliest first, equal dates in arrival order.
  ASSERT_FALSE(b->Add(f.ctx, "late", Once(30)));
  ASSERT_FALSE(b->Add(f.ctx, "early", Once(10)));
  ASSERT_FALSE(b->Add(f.ctx, "same-1", Once(20)));
  ASSERT_FALSE(b->Add(f.ctx, "same-2", Once(20)));
  EXPECT_EQ(Walked(*b), (std::vector<std::string>{"early", "same-1", "same-2", "late"}));
  EXPECT_EQ(b->Add(f.ctx, "early", Once(1)), ErrDuplicateIdentifier);
  EXPECT_EQ(Walked(*b).size(), 4u);

  for (const char* id : {"early", "same-1", "same-2"}) ASSERT_FALSE(b->Remove(f.ctx, id));
  ASSERT_FALSE(b->Remove(f.ctx, "late"));
  EXPECT_EQ(calls, (std::vector<std::string>{"create", "add late", "add early", "add same-1", "add same-2",
                                             "remove early", "remove same-1", "remove same-2", "remove late",
                                             "release"}));

  base::Error err = b->Remove(f.ctx, "a\"b");
  EXPECT_EQ(err.Message(), "remove: unknown trigger identifier: \"a\\\"b\"");
  EXPECT_EQ(b->ParametersWithTriggerID("x").error().Message(), "parameters: unknown trigger identifier: \"x\"");
}

// Adds always at the front, in one place between two others, and after the
// ties of a dozen dates taken out of order: the last two run out of room
// between neighbours many times over, at every size of the ranges spaced
// again, and the order still is a stable sort's, through removals too.
// Both ways of ordering: by comparison, and by a key read once per trigger
// (kept through the relabelling).
TEST(BaseTest, OrderHoldsThroughCrowdedInsertions) {
  for (bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "by key" : "by comparison");
    crowdedInsertions(byKey);
  }
}

void crowdedInsertions(bool byKey) {
  Fixture f;
  Base b(*f.bc, base::Logger());
  if (byKey) {
    b.Key = [](const TriggerPtr& t) { return Base::OrderKey{{DateOf(t).Unix(), DateOf(t).Nanosecond()}, {}}; };
  } else {
    b.Less = [](const Identified& x, const Identified& y) { return Base::LessAnswer{DateOf(x.T) < DateOf(y.T), {}}; };
  }
  struct Queued {
    int minute;
    std::string id;
  };
  std::vector<Queued> want;  // kept in date order, ties in arrival order
  auto add = [&](int minute, std::string id) {
    ASSERT_FALSE(b.Add(f.ctx, id, Once(minute)));
    auto at = std::upper_bound(want.begin(), want.end(), minute,
                               [](int m, const Queued& q) { return m < q.minute; });
    want.insert(at, Queued{minute, std::move(id)});
  };
  add(-1000, "first");
  add(1000, "last");
  for (int i = 0; i < 1500; ++i) {
    add(-1001 - i, "front-" + std::to_string(i));  // earlier than everything
    add(0, "middle-" + std::to_string(i));         // after every earlier 0
    add(100 + i * 7 % 12, "tie-" + std::to_string(i));  // a dozen dates taken in turn, out of order
    if (i % 3 == 0) {
      const std::string gone = want[want.size() / 2].id;
      ASSERT_FALSE(b.Remove(f.ctx, gone));
      want.erase(std::find_if(want.begin(), want.end(), [&](const Queued& q) { return q.id == gone; }));
    }
  }
  std::vector<std::string> ids;
  for (const Queued& q : want) ids.push_back(q.id);
  EXPECT_EQ(Walked(b), ids);
  EXPECT_EQ(b.Len(), ids.size());
}

TEST(BaseTest, FailingCreateKeepsTheTriggerAndSkipsAdd) {
  Fixture f;
  Base b(*f.bc, base::Logger());
  bool added = false;
  b.DidCreate = [](const base::Context&) { return base::New("no watch"); };
  b.DidAdd = [&](const base::Context&, const UniqueID&, const TriggerPtr&) {
    added = true;
    return base::Error();
  };
  EXPECT_EQ(b.Add(f.ctx, "t", Once(1)).Message(), "no watch");
  EXPECT_FALSE(added);
  EXPECT_TRUE(b.ParametersWithTriggerID("t").has_value());
}

TEST(BaseTest, FailingComparisonUsesItsFlag) {
  Fixture f;
  Base b(*f.bc, base::Logger());
  b.Less = [](const Identified&, const Identified&) { return Base::LessAnswer{true, base::New("cannot compare")}; };
  ASSERT_FALSE(b.Add(f.ctx, "a", Once(1)));
  ASSERT_FALSE(b.Add(f.ctx, "b", Once(2)));  // "before" every other, error or not
  EXPECT_EQ(Walked(b), (std::vector<std::string>{"b", "a"}));
}

// A key's error answers every comparison with its trigger: "not before",
// whichever side it is on.
TEST(BaseTest, FailingKeyIsNeverBefore) {
  Fixture f;
  Base b(*f.bc, base::Logger());
  b.Key = [](const TriggerPtr& t) -> Base::OrderKey {
    if (DateOf(t).Minute() == 5) return {{}, base::New("no date")};
    return {{DateOf(t).Unix(), 0}, {}};
  };
  ASSERT_FALSE(b.Add(f.ctx, "at-7", Once(7)));
  ASSERT_FALSE(b.Add(f.ctx, "bad", Once(5)));   // its own error: not before at-7
  ASSERT_FALSE(b.Add(f.ctx, "at-1", Once(1)));  // the other's error: not before bad
  EXPECT_EQ(Walked(b), (std::vector<std::string>{"at-7", "bad", "at-1"}));
}

TEST(BaseTest, WalksStopAndCollect) {
  Fixture f;
  Base b(*f.bc, base::Logger());
  for (const char* id : {"a", "b", "c"}) ASSERT_FALSE(b.Add(f.ctx, id, Once(1)));

  std::vector<std::string> seen;
  EXPECT_FALSE(b.Walk([&](const UniqueID& id, const TriggerPtr&) {
    seen.push_back(id.value);
    return id.value == "b" ? ErrEndWalk : base::Error();
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  // Only the value itself ends a walk quietly.
  EXPECT_TRUE(b.Walk([](const UniqueID&, const TriggerPtr&) { return base::Errorf("x: %w", ErrEndWalk); }));

  b.CreateQueued = [](const base::Context&, const UniqueID& id, const TriggerPtr& t) -> base::Result<TriggerPtr> {
    if (id.value == "a") return std::unexpected(base::New("factory failed"));
    if (id.value == "b") return TriggerPtr();  // none: skipped
    return t;
  };
  // The reading walk (no copy of the queue) answers as the copying one.
  for (bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "ReadQueued" : "WalkQueued");
    seen.clear();
    auto walker = [&](const UniqueID& id, const TriggerPtr&) {
      seen.push_back(id.value);
      return base::Error();
    };
    base::Error err = reading ? b.ReadQueued(f.ctx, walker) : b.WalkQueued(f.ctx, walker);
    EXPECT_EQ(err.Message(), "factory failed");
    EXPECT_EQ(seen, (std::vector<std::string>{"c"}));
  }
  EXPECT_EQ(b.QueuedWithTriggerID(f.ctx, "b").value(), nullptr);
  ASSERT_FALSE(b.Add(f.ctx, "d", Once(0)));
  seen.clear();
  EXPECT_FALSE(b.ReadQueued(f.ctx, [&](const UniqueID& id, const TriggerPtr&) {
    seen.push_back(id.value);
    return id.value == "c" ? ErrEndWalk : base::Error();
  }).Message().empty());  // "a" still fails its factory
  EXPECT_EQ(seen, (std::vector<std::string>{"c"}));
}

TEST(BaseTest, NotifyAs) {
  Fixture f;
  Base b(*f.bc, base::Logger());
  Recorder r;
  int self = 0;
  f.bc->AddObserver(&r, &self);
  ASSERT_FALSE(b.Add(f.ctx, "t", Once(1)));
  EXPECT_EQ(b.NotifyAs(f.ctx, &self, "triggers.trigered", "t"), broadcast::ErrUnexpectedNotification);
  EXPECT_TRUE(r.posts.empty());
  ASSERT_FALSE(b.NotifyAs(f.ctx, &self, "triggers.triggered", "t"));
  ASSERT_EQ(r.posts.size(), 1u);
  EXPECT_EQ(r.posts[0].name, "triggers.triggered");
  EXPECT_EQ(r.posts[0].id, "t");

  // Once removed, a trigger neither fires nor turns invalid (the relay
  // would only find an unknown ID); its removal is still posted.
  ASSERT_FALSE(b.Remove(f.ctx, "t"));
  for (const char* name : {"triggers.triggered", "triggers.invalid"}) {
    EXPECT_FALSE(b.NotifyAs(f.ctx, &self, name, "t")) << name;
  }
  ASSERT_FALSE(b.NotifyAs(f.ctx, &self, "triggers.removed", "t"));
  ASSERT_EQ(r.posts.size(), 2u);
  EXPECT_EQ(r.posts[1].name, "triggers.removed");
}

TEST(TriggerIDTest, Errors) {
  EXPECT_EQ(TriggerID(broadcast::Info()).error().Message(), "require info");
  EXPECT_EQ(TriggerID(broadcast::Info{{"other", 1}}).error().Message(), "require trigger ID");
  EXPECT_EQ(TriggerID(broadcast::Info{{"triggers.triggerid", int64_t{7}}}).error().Message(), "require string: int");
  EXPECT_EQ(TriggerID(broadcast::Info{{"triggers.triggerid", UniqueID("x")}}).value().value, "x");
}

TEST(ObserverTest, FiresItsTriggersOnItsNotificationOnly) {
  // The "power on" and "sleep" kinds: each fires on its own name only.
  struct Case {
    std::string name, other;
  };
  const Case cases[] = {
      {"externalnotifications.didpoweron", "externalnotifications.willsleep"},
      {"externalnotifications.willsleep", "externalnotifications.didpoweron"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    int bridge = 0, other = 0;
    auto o = NewObserver(*f.bc, &bridge, c.name, base::Logger());
    Recorder r;
    f.bc->AddObserver(&r, Identity(*o));

    // Nothing queued: nothing observed.
    f.bc->Post(f.ctx, &bridge, c.name);
    EXPECT_TRUE(r.posts.empty());

    ASSERT_FALSE(o->Add(f.ctx, "t1", Once(1)));
    ASSERT_FALSE(o->Add(f.ctx, "t2", Once(2)));
    EXPECT_EQ(o->BroadcasterDidNotify(f.ctx, *f.bc, &other, c.name, {}), broadcast::ErrUnexpectedNotification);
    EXPECT_EQ(o->BroadcasterDidNotify(f.ctx, *f.bc, &bridge, c.other, {}), broadcast::ErrUnexpectedNotification);
    f.bc->Post(f.ctx, &bridge, c.other);
    f.bc->Post(f.ctx, &bridge, c.name);
    std::vector<std::string> seen;
    for (const auto& p : r.posts) seen.push_back(p.name + " " + p.id);
    EXPECT_EQ(seen, (std::vector<std::string>{"triggers.added t1", "triggers.added t2", "triggers.triggered t1",
                                              "triggers.triggered t2"}));

    ASSERT_FALSE(o->Remove(f.ctx, "t1"));
    ASSERT_FALSE(o->Remove(f.ctx, "t2"));
    r.posts.clear();
    f.bc->Post(f.ctx, &bridge, c.name);  // released: observes nothing
    EXPECT_TRUE(r.posts.empty());
  }
}

}  // namespace
}  // namespace triggers::trigger
