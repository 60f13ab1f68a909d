#include "actions/launchapplication/launchapplication.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/action/action_testing.h"
#include "assistants/assistants_testing.h"
#include "internal/log_testing.h"
#include "specification/inmemory/records.h"

namespace actions::launchapplication {
namespace {

using Performance = action::testing::Performance;

struct FakeAssistants : Assistants {
  base::Error LaunchApplication(const base::Context&,
                                const std::shared_ptr<specification::ApplicationDescription>& d) override {
    launched.push_back(d->Path().value.value_or(""));
    return fail;
  }
  std::vector<std::string> launched;
  base::Error fail;
};

// A launch action that holds no description at all; the in-memory record
// hands out an empty one when its own is unset.
struct Undescribed : specification::ActionLaunchApplication,
                     std::enable_shared_from_this<Undescribed> {
  specification::Got<specification::ActionType> Type() const override {
    return {specification::ActionType::kLaunchApplication, {}};
  }
  std::shared_ptr<specification::Action> Type_() const override {
    return std::const_pointer_cast<Undescribed>(shared_from_this());
  }
  bool IsNil_() const override { return false; }
  specification::Got<std::shared_ptr<specification::ApplicationDescription>> ApplicationDescription(
      const base::Context&) const override {
    return {};
  }
};

action::ActionPtr Launch(const std::string& path, const std::string& user = "") {
  auto a = std::make_shared<specification::inmemory::Action>();
  a->PrivateType = specification::ActionType::kLaunchApplication;
  auto d = std::make_shared<specification::inmemory::ApplicationDescription>();
  d->PrivatePath = path;
  if (!user.empty()) d->PrivateUser = user;
  a->PrivateApplicationDescription = d;
  return a;
}

TEST(LaunchApplicationTest, DelegatesToTheAssistants) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  internal::testing::Lines logs;
  FakeAssistants assistants;
  auto kind = New(*bc, assistants, logs.Logger());
  Performance p;
  base::Context ctx;

  EXPECT_FALSE(kind->RequiresTrigger(ctx, Launch("/Applications/Notes.app")).value());
  EXPECT_FALSE(kind->Perform(ctx, p, Launch("/Applications/Notes.app")));
  EXPECT_EQ(assistants.launched, (std::vector<std::string>{"/Applications/Notes.app"}));
  auto logged = logs.With("delegated action launch application to assistants");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("Notes.app"), std::string::npos) << logged[0];

  auto other = std::make_shared<specification::inmemory::Action>();
  other->PrivateType = specification::ActionType::kSleep;
  struct Case {
    action::ActionPtr action;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{{std::make_shared<Undescribed>(), "missing application description"},
                                         {other, "unexpected type"},
                                         {nullptr, "unexpected type"}}) {
    EXPECT_EQ(kind->Perform(ctx, p, c.action).Message(), c.err);
  }
  EXPECT_EQ(assistants.launched.size(), 1u);

  // The service's failure is the performer's; nothing is logged as done.
  assistants.fail = base::New("no assistant answered");
  EXPECT_EQ(kind->Perform(ctx, p, Launch("/x.app")).Message(), "no assistant answered");
  EXPECT_EQ(logs.With("delegated action").size(), 1u);
}

// Two graphical assistants: "QKE:logged in" launches in both sessions.
TEST(LaunchApplicationTest, LaunchesInEveryLoggedInSession) {
  assistants::testing::TrustHelpers trust;
  assistants::testing::Folder dir;
  assistants::testing::Service svc(dir.File("a.sock"));
  assistants::testing::AssistantProcess a(svc.socket()), b(svc.socket());
  ASSERT_TRUE(svc.Registered({a.ID(), b.ID()}));

  auto service = FromAssistants(*svc);
  auto kind = New(*svc.broadcasts().controller(), *service, base::Logger());
  Performance p;
  ASSERT_FALSE(kind->Perform(base::Background(), p, Launch("/Applications/Mail.app", "QKE:logged in")));
  for (auto* assistant : {&a, &b}) {
    auto launched = assistant->machine().JournalWith(R"("effect":"launch")");
    ASSERT_EQ(launched.size(), 1u) << assistant->Log();
    EXPECT_NE(launched[0].find("Mail.app"), std::string::npos);
  }
}

}  // namespace
}  // namespace actions::launchapplication
