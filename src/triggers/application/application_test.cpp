/*
 * Tests the application trigger kind against a fake merger and a broadcast controller. Fixture
 * queues triggers parsed from JSON and records the posts made under the kind's identity. Report
 * sends old and new application lists the way the merger does, while Direct calls the observer
 * method itself so that the returned error can be checked. The tests cover which triggers fire and
 * in what order, how signatures match, which errors come back, and when the merger is started and
 * stopped.
 */
#include "triggers/application/application.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "internal/application.h"
#include "specification/inmemory/records.h"
#include "triggers/trigger/trigger_testing.h"

namespace triggers::application {
namespace {

using AppList = std::vector<std::shared_ptr<internal::Application>>;

// Counts starts and stops instead of watching anything. It gives its own address as the
// broadcaster, the same one Report posts from, which is what lets a report reach the kind's
// observer.
struct FakeApplications : Applications {
  base::Error Start() override {
    ++started;
    return {};
  }
  base::Error Stop() override {
    ++stopped;
    return {};
  }
  broadcast::Broadcaster Broadcaster() const override { return this; }
  int started = 0, stopped = 0;
};

trigger::TriggerPtr Parse(std::string_view json) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  EXPECT_FALSE(base::json::Unmarshal(json, *t)) << json;
  return t;
}

std::shared_ptr<internal::Application> App(std::string path, std::string id = "", int64_t pid = 1) {
  auto a = std::make_shared<internal::Application>();
  a->PID = pid;
  a->ID = std::move(id);
  a->Path = std::move(path);
  return a;
}

// Members are destroyed in reverse order, so kind goes first, while the merger and the controller
// it refers to still exist. The destructor body takes posts off the controller before that.
struct Fixture {
  Fixture() {
    kind = New(*bc, applications, base::Logger());
    // Only firings are recorded; the posts for added and removed triggers stay out of fired.
    bc->AddObserver(&posts, trigger::Identity(*kind), {"triggers.triggered"});
  }
  ~Fixture() { bc->RemoveObservationsBy(&posts); }

  void Queue(const std::string& id, std::string_view json) { ASSERT_FALSE(kind->Add(ctx, id, Parse(json))); }
  // A report as the merger posts it, through the controller.
  void Report(const AppList& old, const AppList& now) {
    bc->Post(ctx, &applications, "assistants.applications.didchange",
             {{"applications.didchange.old", old}, {"applications.didchange.new", now}});
  }
  base::Error Direct(std::string_view name, const broadcast::Info& info) {
    return kind->BroadcasterDidNotify(ctx, *bc, &applications, name, info);
  }

  trigger::testing::Fired posts;

  base::Context ctx = base::Background();
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeApplications applications;
  std::unique_ptr<Trigger> kind;
};

constexpr std::string_view kLaunchedMail =
    R"({"type":"application","change":"launched","process":{"type":"bundle identifier","bundleIdentifier":"com.example.mail","comparison":"equal to"}})";
constexpr std::string_view kTerminatedMail =
    R"({"type":"application","change":"terminated","process":{"type":"bundle identifier","bundleIdentifier":"com.example.mail","comparison":"equal to"}})";

TEST(ApplicationTest, WhichTriggersFire) {
  const auto mail = App("/Applications/Mail.app", "com.example.mail", 10);
  const auto mail2 = App("/Applications/Mail.app", "com.example.mail", 11);
  const auto notes = App("/Applications/Notes.app", "com.example.notes", 12);
  struct Case {
    std::string name;
    AppList old, now;
    std::vector<std::string> fired;
  };
  // Both triggers are queued for every case, launched before terminated. With two instances, one
  // trigger matches process 10 and process 11, so it fires twice.
  const std::vector<Case> cases = {
      {"launched", {}, {mail}, {"launched"}},
      {"terminated", {mail}, {}, {"terminated"}},
      // Terminations are walked first, whatever the queued order.
      {"in both lists", {mail}, {mail}, {"terminated", "launched"}},
      {"two instances", {}, {mail, mail2}, {"launched", "launched"}},
      {"another application", {notes}, {notes}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Queue("launched", kLaunchedMail);
    f.Queue("terminated", kTerminatedMail);
    f.Report(c.old, c.now);
    EXPECT_EQ(f.posts.fired, c.fired);
  }
}

TEST(ApplicationTest, SignaturesByNameAndLocalisedName) {
  Fixture f;
  // None of these triggers names a change, so they wait for a launch, and the report below puts
  // the application in the new list only.
  f.Queue("equal", R"({"type":"application","process":{"type":"name","name":"Notes","comparison":"equal to"}})");
  f.Queue("default", R"({"type":"application","process":{"type":"name","name":"Notes"}})");
  // No localised name reported: the name from the path stands in.
  f.Queue("local", R"({"type":"application","process":{"type":"localised name","localisedName":"notes","comparison":"equal to"}})");
  f.Queue("other", R"({"type":"application","process":{"type":"name","name":"Mail"}})");
  f.Report({}, {App("/Applications/Notes.app")});
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"equal", "default", "local"}));
}

TEST(ApplicationTest, ReportsThatFireNothing) {
  Fixture f;
  f.Queue("launched", kLaunchedMail);
  // No information at all: nothing walked, no error.
  EXPECT_FALSE(f.Direct("assistants.applications.didchange", {}));
  EXPECT_EQ(f.Direct("assistants.applications.didchange", {{"applications.didchange.new", 3}}).Message(),
            "unexpected Applications info type");
  // The name is checked before the information is read, so even an empty report under another name
  // is refused.
  EXPECT_TRUE(base::Is(f.Direct("assistants.didconnect", {}), broadcast::ErrUnexpectedNotification));
  EXPECT_TRUE(f.posts.fired.empty());
}

TEST(ApplicationTest, TriggerErrors) {
  Fixture f;
  f.Queue("launched", kLaunchedMail);
  f.Queue("bare", R"({"type":"application"})");
  const broadcast::Info report{{"applications.didchange.new", AppList{App("/Applications/Mail.app", "com.example.mail")}}};
  // An unexpanded trigger's signature cannot be read: that trigger's error
  // alone.
  EXPECT_EQ(f.Direct("assistants.applications.didchange", report).Message(), "dynamic default accessor");
  // The error from bare did not keep launched, in the same pass, from firing.
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"launched"}));

  // A queued trigger of another type ends the pass: nothing fires.
  f.posts.fired.clear();
  // The trigger launched has already matched when the walk comes to startup, the last one queued.
  // Since posting waits for the end of the walk, that match is dropped, and the error of bare is
  // not returned either.
  f.Queue("startup", R"({"type":"start up"})");
  EXPECT_EQ(f.Direct("assistants.applications.didchange", report).Message(), "unexpected trigger type");
  EXPECT_TRUE(f.posts.fired.empty());
}

TEST(ApplicationTest, HoldsTheMergerWhileItHoldsTriggers) {
  Fixture f;
  f.Queue("a", kLaunchedMail);
  f.Queue("b", kTerminatedMail);
  EXPECT_EQ(f.applications.started, 1);
  ASSERT_FALSE(f.kind->Remove(f.ctx, "a"));
  EXPECT_EQ(f.applications.stopped, 0);
  ASSERT_FALSE(f.kind->Remove(f.ctx, "b"));
  EXPECT_EQ(f.applications.stopped, 1);
  // With the last trigger gone the kind no longer observes the merger, so a matching launch goes
  // unheard.
  f.Report({}, {App("/Applications/Mail.app", "com.example.mail")});
  EXPECT_TRUE(f.posts.fired.empty());
}

}  // namespace
}  // namespace triggers::application
