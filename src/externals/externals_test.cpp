#include "externals/externals.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace externals {
namespace {

using platform::testing::LoopedBroadcasts;
using platform::testing::LogCapture;

std::shared_ptr<specification::External> External(std::optional<std::string> user) {
  auto e = std::make_shared<specification::inmemory::External>();
  e->PrivateType = specification::ExternalType(1);
  e->PrivateExecutable = "/bin/true";
  e->PrivateUser = std::move(user);
  return e;
}

// A process starter that records what it is asked to start and names each
// start from its own series; it posts nothing unless told to.
struct FakeStarter final : executables::WithCreateProcess {
  base::Result<std::string> CreateProcess(const base::Context&,
                                          const std::shared_ptr<specification::External>& external) override {
    users.push_back(external->User().value.value_or(""));
    if (fail) return std::unexpected(fail);
    return unique.Next();
  }
  executables::Unique unique{"executables"};
  std::vector<std::string> users;
  base::Error fail;
};

// An assistants service whose ExecuteExternal answers `result`, or, with
// `block`, waits until its context ends.
struct FakeAssistants final : WithExecuteExternal {
  base::Error ExecuteExternal(const base::Context& ctx,
                              const std::shared_ptr<specification::External>& external) override {
    {
      std::lock_guard lock(mu);
      users.push_back(external->User().value.value_or(""));
    }
    if (block) {
      ctx.Done().Wait();
      return ctx.Err();
    }
    return result;
  }
  std::vector<std::string> Users() {
    std::lock_guard lock(mu);
    return users;
  }
  std::mutex mu;
  std::vector<std::string> users;
  base::Error result;
  bool block = false;
};

struct Fixture {
  Fixture() {
    loop.OnLoop([&] { svc = New(loop.controller(), &assistants, &starter, base::Logger(logs)); });
    loop.Observe(svc->Identity());
  }
  ~Fixture() {
    loop.OnLoop([&] {
      loop.controller()->RemoveObservationsBy(&loop);
      svc.reset();
    });
  }
  // CreateProcess on the loop, with what had arrived when it returned.
  struct Created {
    base::Result<std::string> signature;
    std::vector<std::string> seen;
  };
  Created Create(std::optional<std::string> user) {
    Created out{std::unexpected(base::New("not run")), {}};
    loop.OnLoop([&] {
      out.signature = svc->CreateProcess(base::Background(), External(std::move(user)));
      out.seen = loop.Names();
    });
    return out;
  }

  std::shared_ptr<LogCapture> logs = std::make_shared<LogCapture>();
  LoopedBroadcasts loop;
  FakeStarter starter;
  FakeAssistants assistants;
  std::unique_ptr<Externals> svc;
};

TEST(ExternalsTest, TheUserChoosesTheRoad) {
  struct Case {
    std::optional<std::string> user;
    bool assisted;
  };
  const std::vector<Case> cases = {
      {"QKE:active user", true}, {"QKE:logged in", true},   {"qke:active user", false}, {"QKE:Logged In", false},
      {"QKE:active user ", false}, {"alice", false},         {"501", false},             {std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user.value_or("<unset>"));
    EXPECT_EQ(processRequiresAssistants(External(c.user)).value(), c.assisted);
    Fixture f;
    auto created = f.Create(c.user);
    ASSERT_TRUE(created.signature) << created.signature.error().Message();
    // Both roads announce the launch before returning; the fake starter's
    // own posts are not made, so the assistant road alone shows one here.
    EXPECT_EQ(created.seen.size(), c.assisted ? 1u : 0u);
    if (c.assisted) {
      ASSERT_TRUE(platform::testing::Eventually([&] { return f.assistants.Users().size() == 1; }));
      EXPECT_TRUE(f.starter.users.empty());
    } else {
      // An unset user reads "root" and goes to the starter like a name.
      EXPECT_EQ(f.starter.users, (std::vector<std::string>{c.user.value_or("root")}));
      EXPECT_TRUE(f.assistants.Users().empty());
    }
  }
}

TEST(ExternalsTest, RefusalsPostNothing) {
  Fixture f;
  base::Result<std::string> got = std::unexpected(base::Error());
  f.loop.OnLoop([&] { got = f.svc->CreateProcess(base::Background(), nullptr); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "nil external");
  EXPECT_EQ(processRequiresAssistants(nullptr).error().Message(), "nil external");

  f.starter.fail = base::New("fork: no memory");
  auto created = f.Create("bob");
  ASSERT_FALSE(created.signature);
  EXPECT_EQ(created.signature.error().Message(), "fork: no memory");

  EXPECT_TRUE(f.assistants.Users().empty());
  f.loop.OnLoop([] {});  // one more cycle for anything deferred
  EXPECT_TRUE(f.loop.Got().empty());
}

TEST(ExternalsTest, EachRoadKeepsItsOwnSeries) {
  Fixture f;
  std::vector<std::string> got;
  for (const char* user : {"QKE:active user", "root", "QKE:logged in", "alice"}) {
    auto created = f.Create(user);
    ASSERT_TRUE(created.signature);
    got.push_back(*created.signature);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"externals.assistants1", "executables1", "externals.assistants2",
                                           "executables2"}));
}

TEST(ExternalsTest, AssistedExitArrivesAfterTheCallAtTheEndOfACycle) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    Fixture f;
    if (fails) f.assistants.result = base::New("assistant 501.7: connection refused");
    auto created = f.Create("QKE:logged in");
    ASSERT_TRUE(created.signature);
    EXPECT_EQ(created.seen, (std::vector<std::string>{"executables.didlaunch"}));
    ASSERT_TRUE(f.loop.Await(2));
    auto got = f.loop.Got();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(*got[0].info.Get<std::string>("executables.signature"), *created.signature);
    EXPECT_EQ(got[1].name, "executables.didexit");
    EXPECT_EQ(*got[1].info.Get<std::string>("executables.signature"), *created.signature);
    EXPECT_EQ(*got[1].info.Get<bool>("executables.exitsuccess"), !fails);
    auto logged = f.logs->With("execute external failed");
    ASSERT_EQ(logged.size(), fails ? 1u : 0u);
    if (fails) {
      EXPECT_EQ(logged[0].attrs["error"], "assistant 501.7: connection refused");
    }
  }
}

TEST(ExternalsTest, TheStartersPostsAreRepostedUnchanged) {
  Fixture f;
  broadcast::Info info{{"executables.signature", std::string("executables9")}, {"odd", 3}};
  f.loop.OnLoop([&] {
    f.loop.controller()->Post(base::Background(), &f.starter, "executables.somethingelse", info);
    f.loop.controller()->Post(base::Background(), &f.starter, "executables.didexit", info,
                              {broadcast::kPostOptionDelayed});
  });
  ASSERT_TRUE(f.loop.Await(2));
  auto got = f.loop.Got();
  EXPECT_EQ(f.loop.Names(), (std::vector<std::string>{"executables.somethingelse", "executables.didexit"}));
  EXPECT_TRUE(Same(got[0].info, info));
  EXPECT_TRUE(Same(got[1].info, info));

  int stranger = 0;
  f.loop.OnLoop([&] {
    EXPECT_TRUE(base::Is(f.svc->BroadcasterDidNotify(base::Background(), *f.loop.controller(), &stranger,
                                                     "executables.didexit", info),
                         broadcast::ErrUnexpectedNotification));
    // The assistants service's notifications would be passed on too.
    EXPECT_FALSE(f.svc->BroadcasterDidNotify(base::Background(), *f.loop.controller(),
                                             dynamic_cast<const void*>(&f.assistants), "assistants.x", info));
  });
  EXPECT_EQ(f.loop.Names().size(), 3u);
}

TEST(ExternalsTest, ClosingCancelsRunningTasksWithoutAnExit) {
  Fixture f;
  f.assistants.block = true;
  auto created = f.Create("QKE:active user");
  ASSERT_TRUE(created.signature);
  ASSERT_TRUE(platform::testing::Eventually([&] { return f.assistants.Users().size() == 1; }));
  f.loop.OnLoop([&] { f.svc.reset(); });
  f.loop.OnLoop([] {});
  EXPECT_EQ(f.loop.Names(), (std::vector<std::string>{"executables.didlaunch"}));
  EXPECT_TRUE(f.logs->With("execute external failed").empty());
}

}  // namespace
}  // namespace externals
