/*
 * Checks the state condition against faked sources held by one bridge. A single kind is asked
 * throughout, and the bridge's list and error are changed between the asks, so the order of the
 * steps matters.
 */
#include "conditions/powerstate/powerstate.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"
#include "internal/log_testing.h"
#include "powersource/powersource_testing.h"

namespace conditions::powerstate {
namespace {

using ::powersource::testing::Fields;
using ::powersource::testing::NewSource;
using specification::PowerState;
using Answer = std::variant<bool, std::string>;

TEST(PowerStateConditionTest, AnySelectedSourceInTheState) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  internal::testing::Lines logs;
  ::powersource::testing::Listed bridge;
  auto kind = New(*bc, bridge, logs.Logger());
  auto ask = [&](const char* json) { return testing::AnswerAt(*kind, json, base::Time()); };
  // Named so that a filter can single it out from the battery source.
  const auto ac = NewSource({.name = "UPS", .state = PowerState::kAcPower});
  const auto battery = NewSource({.state = PowerState::kBattery});
  const auto stateless = NewSource({.name = "Odd"});

  bridge.list = {ac, battery};
  EXPECT_EQ(ask(R"({"type":"power state","state":"battery"})"), Answer(true));
  EXPECT_EQ(ask(R"({"type":"power state","state":"ac power"})"), Answer(true));
  EXPECT_EQ(ask(R"({"type":"power state","state":"off line"})"), Answer(false));
  // A battery source is listed, but the filter leaves just the one on AC power, so the answer is
  // false.
  EXPECT_EQ(ask(R"({"type":"power state","state":"battery","filter":{"name":"UPS"}})"), Answer(false));
  EXPECT_EQ(ask(R"({"type":"power state","filter":{"name":"nothing"}})"), Answer(false));
  // The stored record reads "battery" when unset.
  EXPECT_EQ(ask(R"({"type":"power state"})"), Answer(true));

  // The source without a state comes first, so the answer is true only if the loop carries on past
  // it.
  bridge.list = {stateless, battery};
  EXPECT_EQ(ask(R"({"type":"power state","state":"battery"})"), Answer(true));
  EXPECT_EQ(logs.With("Power source missing state").size(), 1u);

  // Here reading the source's state fails, unlike the absent state above, and the error becomes
  // the answer.
  bridge.list = {NewSource({.err = base::New("decode: bad value")})};
  EXPECT_EQ(ask(R"({"type":"power state"})"), Answer("decode: bad value"));
  // The list still holds the failing source, yet the bridge's error is the one returned: listing
  // comes before any state is read.
  bridge.err = base::New("exit status 2");
  EXPECT_EQ(ask(R"({"type":"power state"})"), Answer("exit status 2"));
  EXPECT_EQ(ask(R"({"type":"battery health"})"), Answer("unexpected type"));
}

}  // namespace
}  // namespace conditions::powerstate
