#include "triggers/notification/notification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/log_testing.h"
#include "platform/notifications.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"
#include "triggers/unsupported/unsupported.h"

namespace triggers::notification {
namespace {

// Passing std::nullopt leaves the scope unset, which the kind reads as host; the tests use this to
// cover the default next to an explicit kHost.
trigger::TriggerPtr Named(std::string name, std::optional<specification::Scope> scope) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kNotification;
  t->PrivateNotification = specification::Notification(std::move(name));
  t->PrivateScope = scope;
  return t;
}

// Records each post as its name and the trigger id, so an expected list checks which triggers
// fired and in what order.
struct Posts : broadcast::Observer {
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info& info) override {
    got.push_back(std::string(name) + " " + trigger::TriggerID(info).value().value);
    return {};
  }
  std::vector<std::string> got;
};

TEST(NotificationTest, EngineScopeFiresEveryTriggerOfTheName) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  // Only the address of this int matters: it serves as the engine's broadcaster identity, and its
  // value is never read.
  int engine = 0;
  internal::testing::Lines lines;
  auto kind = New(*bc, &engine, nullptr, lines.Logger());
  EXPECT_EQ(lines.With("host notifications are nil and thus unavailable").size(), 1u);
  Posts posts;
  bc->AddObserver(&posts, trigger::Identity(*kind), {"triggers.triggered"});
  base::Context ctx;

  ASSERT_FALSE(kind->Add(ctx, "a", Named("kivo.tarnwick.action.P", specification::Scope::kEngine)));
  ASSERT_FALSE(kind->Add(ctx, "b", Named("kivo.tarnwick.action.P", specification::Scope::kEngine)));
  ASSERT_FALSE(kind->Add(ctx, "host", Named("kivo.tarnwick.action.P", std::nullopt)));  // unset: host, never fires
  bc->Post(ctx, &engine, "kivo.tarnwick.action.P");
  EXPECT_EQ(posts.got, (std::vector<std::string>{"triggers.triggered a", "triggers.triggered b"}));
  // Called directly, not through Post, so that the returned error can be checked: the broadcaster
  // is the engine, but no queued trigger has this name.
  EXPECT_EQ(kind->BroadcasterDidNotify(ctx, *bc, &engine, "kivo.tarnwick.action.Q", {}),
            broadcast::ErrUnexpectedNotification);
  // Here the name is queued and the broadcaster is neither engine nor host, so the call is refused
  // before the queue is walked.
  int stranger = 0;
  EXPECT_EQ(kind->BroadcasterDidNotify(ctx, *bc, &stranger, "kivo.tarnwick.action.P", {}),
            broadcast::ErrUnexpectedNotification);

  // The observation lasts as long as a trigger of the name is queued.
  ASSERT_FALSE(kind->Remove(ctx, "a"));
  // The count for the name went from 2 to 1, so the engine is still observed and the post reaches
  // b alone.
  posts.got.clear();
  bc->Post(ctx, &engine, "kivo.tarnwick.action.P");
  EXPECT_EQ(posts.got, (std::vector<std::string>{"triggers.triggered b"}));
  ASSERT_FALSE(kind->Remove(ctx, "b"));
  ASSERT_FALSE(kind->Remove(ctx, "host"));
  posts.got.clear();
  bc->Post(ctx, &engine, "kivo.tarnwick.action.P");
  EXPECT_TRUE(posts.got.empty());

  // A record of another type fails in read, before the trigger is queued or counted.
  auto other = std::make_shared<specification::inmemory::Trigger>();
  other->PrivateType = specification::TriggerType::kLogIn;
  EXPECT_EQ(kind->Add(ctx, "x", other).Message(), "unexpected trigger type");
  // posts is declared after the controller and so destroyed before it; its observation has to end
  // first.
  bc->RemoveObservationsBy(&posts);
}

// A host stream that records what it is asked and refuses Add when told.
struct FakeStream final : platform::HostNotificationStream {
  // The cast to const void* yields the address of the complete object, so the identity is the same
  // whichever base pointer it is asked through.
  broadcast::Broadcaster Broadcaster() const override { return dynamic_cast<const void*>(this); }
  base::Error Close() override { return {}; }
  // The request is recorded before the result is returned, so a refused one shows up in asked too.
  base::Error Add(std::string_view name) override {
    asked.push_back("+" + std::string(name));
    return refuse;
  }
  base::Error Remove(std::string_view name) override {
    asked.push_back("-" + std::string(name));
    return {};
  }
  std::vector<std::string> asked;
  // A default error means success, so Add accepts names until a test sets this; Remove ignores it.
  base::Error refuse;
};

// Follows the requests on the stream while triggers come and go: a plus entry when the first host
// trigger of a name is added, a minus entry when the last one is removed.
TEST(NotificationTest, HostScopeCountsPerNameAndRefusesControlCharacters) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  int engine = 0;
  FakeStream stream;
  auto kind = New(*bc, &engine, &stream, base::Logger());
  Posts posts;
  bc->AddObserver(&posts, trigger::Identity(*kind), {"triggers.triggered"});
  base::Context ctx;

  // One request per name; an engine trigger of the same name is counted
  // apart and fires only on the engine's post.
  ASSERT_FALSE(kind->Add(ctx, "h1", Named("disk.full", std::nullopt)));
  ASSERT_FALSE(kind->Add(ctx, "e", Named("disk.full", specification::Scope::kEngine)));
  ASSERT_FALSE(kind->Add(ctx, "h2", Named("disk.full", specification::Scope::kHost)));
  // h1 and h2 share one count because an unset scope is host, so the second raised it to 2 without
  // a request; e went to the engine's count.
  EXPECT_EQ(stream.asked, (std::vector<std::string>{"+disk.full"}));
  bc->Post(ctx, stream.Broadcaster(), "disk.full");
  EXPECT_EQ(posts.got, (std::vector<std::string>{"triggers.triggered h1", "triggers.triggered h2"}));
  posts.got.clear();
  bc->Post(ctx, &engine, "disk.full");
  EXPECT_EQ(posts.got, (std::vector<std::string>{"triggers.triggered e"}));

  // A name the host stream would read as two lines is refused before it is
  // queued; the engine takes any name.
  for (const char* bad : {"a\nb", "tab\there", "del\x7f"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(kind->Add(ctx, "bad", Named(bad, specification::Scope::kHost)).Message(),
              base::Sprintf("host notification name holds a control character: %q", bad));
  }
  // Still h1, e and h2: the three refused names left nothing in the queue.
  EXPECT_EQ(kind->Len(), 3u);
  ASSERT_FALSE(kind->Add(ctx, "e2", Named("a\nb", specification::Scope::kEngine)));
  EXPECT_EQ(stream.asked, (std::vector<std::string>{"+disk.full"}));

  ASSERT_FALSE(kind->Remove(ctx, "h1"));
  // Removing h1 lowers the host count from 2 to 1, so the stream is not asked to stop yet.
  EXPECT_EQ(stream.asked.size(), 1u);
  ASSERT_FALSE(kind->Remove(ctx, "h2"));
  EXPECT_EQ(stream.asked, (std::vector<std::string>{"+disk.full", "-disk.full"}));
  posts.got.clear();
  bc->Post(ctx, stream.Broadcaster(), "disk.full");
  EXPECT_TRUE(posts.got.empty());

  // A refusal comes back; the trigger stays queued and counted, so the next
  // of the name asks nothing and the last one's removal ends it.
  stream.refuse = base::New("stream closed");
  // Cleared so that the list compared below starts with the request that is refused.
  stream.asked.clear();
  EXPECT_EQ(kind->Add(ctx, "r1", Named("lid.closed", std::nullopt)).Message(), "stream closed");
  ASSERT_FALSE(kind->Add(ctx, "r2", Named("lid.closed", std::nullopt)));
  // e and e2 are left from the steps above, and r1 and r2 make four; r1 counts although its Add
  // returned an error.
  EXPECT_EQ(kind->Len(), 4u);
  ASSERT_FALSE(kind->Remove(ctx, "r1"));
  ASSERT_FALSE(kind->Remove(ctx, "r2"));
  EXPECT_EQ(stream.asked, (std::vector<std::string>{"+lid.closed", "-lid.closed"}));

  // An unknown scope is refused after queueing.
  EXPECT_EQ(kind->Add(ctx, "u", Named("x", specification::Scope(3))).Message().rfind("unknown scope: ", 0), 0u);
  // Finding u shows that the scope is judged after the base class has queued the trigger.
  EXPECT_TRUE(kind->ParametersWithTriggerID("u"));
  bc->RemoveObservationsBy(&posts);
}

// A null host is a normal setup: host triggers can be queued and removed, and their counts go up
// and down without a stream being called.
TEST(NotificationTest, WithoutAHostStreamHostTriggersNeverFire) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  int engine = 0;
  auto kind = New(*bc, &engine, nullptr, base::Logger());
  base::Context ctx;
  ASSERT_FALSE(kind->Add(ctx, "h", Named("disk.full", std::nullopt)));
  EXPECT_EQ(kind->Len(), 1u);
  FakeStream elsewhere;
  // The identity is a real stream's, but this kind was built without one, so the notification
  // matches neither scope.
  EXPECT_EQ(kind->BroadcasterDidNotify(ctx, *bc, elsewhere.Broadcaster(), "disk.full", {}),
            broadcast::ErrUnexpectedNotification);
  EXPECT_FALSE(kind->Remove(ctx, "h"));
  EXPECT_EQ(kind->Len(), 0u);
}

// Through the platform stream and the stand-in: its journal shows what the
// stream was asked, and a host notification posted on the machine fires
// every host trigger of the name.
TEST(NotificationTest, TheHostStreamIsAskedOncePerName) {
  platform::testing::StandInMachine machine;
  platform::testing::LoopedBroadcasts loop;
  int engine = 0;
  auto host = platform::NewHostNotifications(loop.controller(), base::Logger());
  ASSERT_TRUE(host) << host.error().Message();
  // Declared out here but created and reset inside OnLoop, so that calls on the kind stay on the
  // loop.
  std::unique_ptr<Trigger> kind;
  base::Error bad;
  loop.OnLoop([&] {
    kind = New(*loop.controller(), &engine, host->get(), base::Logger());
    // The empty name list observes the kind's added and triggered posts alike, which is what the
    // count of four below relies on.
    loop.controller()->AddObserver(&loop, trigger::Identity(*kind), {});
    base::Context ctx;
    EXPECT_FALSE(kind->Add(ctx, "one", Named("kivo.backup", std::nullopt)));
    EXPECT_FALSE(kind->Add(ctx, "two", Named("kivo.backup", specification::Scope::kHost)));
    bad = kind->Add(ctx, "bad", Named("a\nb", specification::Scope::kHost));
  });
  EXPECT_TRUE(bad);
  // The request must have reached the machine before the notification is posted, or the post could
  // arrive while nobody observes the name.
  ASSERT_TRUE(machine.AwaitJournal("\"command\":\"+kivo.backup\""));
  ASSERT_FALSE(machine.Tool({"post", "kivo.backup"}));
  ASSERT_TRUE(loop.Await(4));  // two added, two triggered
  std::vector<std::string> triggered;
  // The added posts carry trigger ids too, so they are filtered out by name before the comparison.
  for (const auto& r : loop.Got()) {
    if (r.name == "triggers.triggered") triggered.push_back(trigger::TriggerID(r.info).value().value);
  }
  EXPECT_EQ(triggered, (std::vector<std::string>{"one", "two"}));

  loop.OnLoop([&] {
    EXPECT_FALSE(kind->Remove(base::Context(), "one"));
    EXPECT_FALSE(kind->Remove(base::Context(), "two"));
  });
  ASSERT_TRUE(machine.AwaitJournal("\"command\":\"-kivo.backup\""));
  // Lines are handled in order: nothing of the refused name came before.
  EXPECT_EQ(machine.JournalWith("\"effect\":\"observation\"").size(), 2u);
  // The kind goes before the stream is closed, because the stream has to outlive it.
  loop.OnLoop([&] {
    loop.controller()->RemoveObservationsBy(&loop);
    kind.reset();
  });
  EXPECT_FALSE((*host)->Close());
}

// The version and the replacement type given to New come back in the warning logged on Add, and
// the trigger is still queued although its kind is not supported.
TEST(UnsupportedTriggerTest, QueuedWithAWarningNeverFired) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  internal::testing::Lines lines;
  auto kind = unsupported::New(*bc, lines.Logger(), "5.10.1", specification::TriggerType::kNotification);
  auto sample = std::make_shared<specification::inmemory::Trigger>();
  sample->PrivateType = specification::TriggerType::kSample;
  ASSERT_FALSE(kind->Add(base::Context(), "s", sample));
  ASSERT_EQ(lines.With("deprecated trigger").size(), 1u);
  EXPECT_NE(lines.With("deprecated trigger")[0].find("since=5.10.1 replacement=notification"), std::string::npos);
  EXPECT_EQ(kind->Len(), 1u);
}

}  // namespace
}  // namespace triggers::notification
