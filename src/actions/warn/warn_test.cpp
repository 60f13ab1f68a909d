/*
 * Tests the warn kind against a fake registry that writes each added warning down as one line of
 * text. Actions are parsed from JSON and printed back to it, so the expected lines can be compared
 * as strings. The cases cover the trigger's fields, the identifiers and next action passed on, and
 * the errors returned.
 */
#include "actions/warn/warn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/action/action_testing.h"
#include "base/json/json.h"
#include "specification/inmemory/records.h"

namespace actions::warn {
namespace {

action::ActionPtr Parse(std::string_view json) {
  auto a = std::make_shared<specification::inmemory::Action>();
  EXPECT_FALSE(base::json::Unmarshal(json, *a));
  return a;
}

// The cast is unchecked, so only in-memory actions, such as those from Parse, may be passed. A
// null action prints as "null".
std::string JSON(const action::ActionPtr& a) {
  return a ? base::json::Marshal(std::static_pointer_cast<specification::inmemory::Action>(a)).value() : "null";
}

// Records what it is given; expiry dates are a fixed instant.
struct FakeWarnings final : Warnings {
  base::Error Add(const base::Context&, const specification::UniqueID& eventID, const std::string& actionID,
                  const action::ActionPtr& action, const action::ActionPtr& next) override {
    // The call is recorded even when refuse is set, so an empty list proves that Add was never
    // reached.
    added.push_back(eventID.value + " " + actionID + " " + JSON(action) + " " + JSON(next));
    return refuse;
  }
  base::Result<base::Time> CreateExpiryDate(const base::Context&, const action::ActionPtr&) override {
    if (refuse) return std::unexpected(refuse);
    return expiry;
  }
  base::Time expiry = base::Date(2026, base::Month::kMay, 4, 12, 0, 30, 0, base::UTC());
  std::vector<std::string> added;
  // Empty by default, meaning success; once set, both methods return it.
  base::Error refuse;
};

// Adds a settable next action to the shared fake; left unset, it is null, as at the end of a list.
struct Performance : action::testing::Performance {
  base::Result<action::ActionPtr> NextAction(const base::Context&) override { return next; }
  action::ActionPtr next;
};

constexpr std::string_view kWarn = R"({"type":"warn","seconds":30,"message":"going down"})";

TEST(WarnTest, AQuietOnceTriggerAtTheExpiry) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeWarnings warnings;
  auto kind = New(*bc, warnings, base::Logger());
  Performance p;
  EXPECT_TRUE(kind->RequiresTrigger(base::Context(), Parse(kWarn)).value());
  auto made = kind->CreateTriggers(base::Context(), p, Parse(kWarn));
  ASSERT_TRUE(made) << made.error().Message();
  ASSERT_EQ(made->size(), 1u);
  auto trigger = std::static_pointer_cast<specification::inmemory::Trigger>(made->at(0));
  EXPECT_EQ(trigger->PrivateType, specification::TriggerType::kOnce);
  EXPECT_EQ(trigger->PrivateQuiet, specification::Quiet(true));
  EXPECT_EQ(trigger->PrivateDate, warnings.expiry);
}

TEST(WarnTest, RaisedUnderTheContinuationWithTheNextAction) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeWarnings warnings;
  auto kind = New(*bc, warnings, base::Logger());
  Performance p;
  p.continuationEvent = "C";
  p.continuationAction = "CP";
  p.next = Parse(R"({"type":"sleep"})");
  ASSERT_FALSE(kind->Perform(base::Context(), p, Parse(kWarn)));
  Performance last;  // the end of its list: no next action
  ASSERT_FALSE(kind->Perform(base::Context(), last, Parse(kWarn)));
  // Passing kWarn through Parse and JSON gives the text the fake will record, so the comparison
  // does not depend on how the literal is laid out.
  const std::string warn = JSON(Parse(kWarn));
  EXPECT_EQ(warnings.added, (std::vector<std::string>{"C CP " + warn + R"( {"type":"sleep"})",
                                                      "E P " + warn + " null"}));
}

TEST(WarnTest, Refusals) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeWarnings warnings;
  auto kind = New(*bc, warnings, base::Logger());
  Performance p;
  base::Context ctx;
  // A wrong kind and a null action are refused alike by both methods.
  for (const auto& other : {Parse(R"({"type":"sleep"})"), action::ActionPtr()}) {
    EXPECT_EQ(kind->CreateTriggers(ctx, p, other).error().Message(), "unexpected type");
    EXPECT_EQ(kind->Perform(ctx, p, other).Message(), "unexpected type");
  }
  // Checked before refuse is set, since the later Perform does reach Add and leaves an entry.
  EXPECT_TRUE(warnings.added.empty());
  // With a valid action the kind check passes, so the registry's own error must come through both
  // methods unchanged.
  warnings.refuse = base::New("registry closed");
  EXPECT_EQ(kind->CreateTriggers(ctx, p, Parse(kWarn)).error().Message(), "registry closed");
  EXPECT_EQ(kind->Perform(ctx, p, Parse(kWarn)).Message(), "registry closed");
}

}  // namespace
}  // namespace actions::warn
