#include "specification/ambiguous.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "base/json/json.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace specification {
namespace {

std::string Text(const base::Error& err) { return err ? err.Message() : ""; }

size_t Lines(const base::Error& err) {
  std::string m = Text(err);
  return m.empty() ? 0 : 1 + std::count(m.begin(), m.end(), '\n');
}

// What a condition bound decoded from JSON holds.
TEST(Ambiguous, ConditionBoundsFromJSON) {
  struct Case {
    std::string json;
    int64_t is;            // alternative fixed by the decode (0: none)
    std::string text;      // MarshalText afterwards
    size_t error_lines;    // 0: the decode succeeds
  };
  const Case cases[] = {
      {"3600", 2, "3600", 0},
      {R"("3600")", 2, "3600", 0},
      {R"("2024-05-01T08:00:00Z")", 1, "2024-05-01T08:00:00Z", 0},
      {R"("2024-05-01T08:00:00.250+02:00")", 1, "2024-05-01T08:00:00.25+02:00", 0},
      {R"("sunset")", 3, "sunset", 0},
      {R"("dusk")", 3, "dusk", 0},
      {R"("null")", 2, "0", 0},          // the text null is the integer 0
      {"12.5", 0, "12.5", 3},            // the raw value decodes, no alternative does
      {R"("evening")", 0, "null", 4},    // not JSON: the raw value fails too
      {R"("sun\/set")", 0, R"("sun/set")", 3},  // \/ does not unquote; the raw string decodes
      {"3600.0", 0, "3600", 3},
      {"1e3", 0, "1000", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    privateAmbiguousConditionNotBefore h;
    base::Error err = h.UnmarshalJSON(c.json);
    EXPECT_EQ(Lines(err), c.error_lines) << Text(err);
    EXPECT_EQ(h.Is(), c.is);
    auto text = h.MarshalText();
    ASSERT_TRUE(text) << Text(text.error());
    EXPECT_EQ(*text, c.text);
  }
}

TEST(Ambiguous, JoinedErrorsListTheRawValueFirst) {
  privateAmbiguousConditionNotAfter h;
  base::Error err = h.UnmarshalJSON(R"("evening")");
  std::string m = Text(err);
  EXPECT_EQ(m.substr(m.rfind('\n') + 1),
            R"(unknown enumeration: *specification.AstronomicalSunEvent / "evening")");
  EXPECT_TRUE(h.IsNil_());
}

// "unknown" is a power state and a power health at once: the kind that
// reads it first decides.
TEST(Ambiguous, UnknownStaysUndecidedUntilRead) {
  privateAmbiguousActionNow by_state;
  ASSERT_FALSE(by_state.UnmarshalJSON(R"("unknown")"));
  EXPECT_EQ(by_state.Is(), 0);
  auto state = by_state.PowerState();
  EXPECT_FALSE(state.err);
  EXPECT_EQ(state.value, PowerState::kUnknown);
  auto health = by_state.PowerHealth();
  EXPECT_EQ(Text(health.err), "multitype: value is not a *specification.PowerHealth");
  EXPECT_FALSE(health.value);
  EXPECT_EQ(by_state.Is(), 2);  // still the state: a failed read changes nothing

  privateAmbiguousActionNow by_health;
  ASSERT_FALSE(by_health.UnmarshalText("unknown"));
  EXPECT_EQ(by_health.PowerHealth().value, PowerHealth::kUnknown);
  EXPECT_EQ(Text(by_health.PowerState().err), "multitype: value is not a *specification.PowerState");

  privateAmbiguousTriggerNow good;
  ASSERT_FALSE(good.UnmarshalJSON(R"("good")"));
  EXPECT_EQ(Text(good.PowerState().err), "multitype: value is not a *specification.PowerState");
  privateAmbiguousTriggerBefore battery;
  ASSERT_FALSE(battery.UnmarshalJSON(R"("battery")"));
  EXPECT_EQ(Text(battery.PowerHealth().err), "multitype: value is not a *specification.PowerHealth");

  // The text null fits neither power alternative.
  privateAmbiguousTriggerNow null_text;
  EXPECT_EQ(Lines(null_text.UnmarshalText("null")), 2u);
}

// Records read their holders from const getters, on any thread: two readers
// that claim different alternatives of one undecided holder at once see one
// claim win for both; a copy keeps the claim, and a decode starts afresh.
TEST(Ambiguous, ReadersOnTwoThreadsAgreeOnTheClaim) {
  for (int round = 0; round < 200; ++round) {
    auto holder = std::make_shared<privateAmbiguousActionNow>();
    ASSERT_FALSE(holder->UnmarshalJSON(R"("unknown")"));
    Got<PowerState> state;
    Got<PowerHealth> health;
    base::Result<std::string> text;
    {
      std::jthread a([&] { state = holder->PowerState(); });
      std::jthread b([&] { health = holder->PowerHealth(); });
      std::jthread c([&] { text = holder->MarshalText(); });
    }
    ASSERT_NE(!state.err, !health.err) << "round " << round;
    EXPECT_EQ(holder->Is(), state.err ? 1 : 2);
    EXPECT_EQ(text, "unknown");
  }

  privateAmbiguousActionNow h;
  ASSERT_FALSE(h.UnmarshalJSON(R"("unknown")"));
  EXPECT_FALSE(h.PowerState().err);
  privateAmbiguousActionNow copy = h;
  EXPECT_EQ(copy.Is(), 2);
  EXPECT_EQ(*copy.MarshalText(), "unknown");
  privateAmbiguousActionNow fresh;
  ASSERT_FALSE(fresh.UnmarshalJSON(R"("unknown")"));
  ASSERT_FALSE(h.UnmarshalJSON(R"("unknown")"));
  EXPECT_EQ(h.Is(), 0);
  EXPECT_EQ(h.String(), fresh.String());
}

TEST(Ambiguous, SettersAndFailedDecodes) {
  privateAmbiguousConditionNotBefore h;
  EXPECT_TRUE(h.IsNil_());
  EXPECT_EQ(h.String(), "");
  EXPECT_EQ(*h.MarshalText(), "null");
  EXPECT_FALSE(h.MarshalPlist()->HasValue());

  h.SetTime(std::nullopt);
  EXPECT_EQ(h.Is(), 1);
  EXPECT_TRUE(h.IsNil_());
  auto t = h.Time();
  EXPECT_FALSE(t.err);
  EXPECT_FALSE(t.value);
  EXPECT_EQ(Text(h.Int().err), "multitype: value is not a *int");

  h.SetInt(3600);
  EXPECT_FALSE(h.UnmarshalJSON("null"));  // bare null changes nothing
  EXPECT_TRUE(h.UnmarshalJSON("12.5"));   // nor does a failed decode
  EXPECT_EQ(h.Is(), 2);
  EXPECT_EQ(h.Int().value, 3600);
  EXPECT_EQ(h.String(), "3600");

  h.SetTime(base::Date(10000, base::Month::kJanuary, 1, 0, 0, 0, 0, base::UTC()));
  EXPECT_FALSE(h.MarshalText());  // RFC 3339 has four digits for the year
  // And only the years 0 to 9999 in UTC are read or written, whatever the
  // offset's own year.
  h.SetTime(base::Date(0, base::Month::kJanuary, 1, 0, 0, 0, 0, base::FixedZone("", 60)));
  EXPECT_FALSE(h.MarshalText());
  EXPECT_TRUE(h.UnmarshalText("0000-01-01T00:00:00+00:01"));
  EXPECT_FALSE(h.UnmarshalText("0000-01-01T00:00:00-00:01"));
  EXPECT_FALSE(h.ExpandDefaults_(base::Background()));
}

struct Holders {
  std::shared_ptr<privateAmbiguousActionBefore> before;
  std::shared_ptr<privateAmbiguousConditionNotBefore> not_before;
};
QK_RECORD(Holders, QK_FIELD(before, "json:\"before,omitempty\" plist:\"before,omitempty\" xml:\"before,omitempty\""),
          QK_FIELD(not_before, "json:\"notBefore,omitempty\" plist:\"not before,omitempty\" xml:\"notBefore,omitempty\""))
QK_DEFINE_RECORD(Holders)

TEST(Ambiguous, PropertyListsUseTheReadersConversions) {
  const std::string doc = R"(<plist version="1.0"><dict>
    <key>before</key><string>unknown</string>
    <key>not before</key><real>90.0</real></dict></plist>)";
  Holders h;
  ASSERT_FALSE(common::plist::Unmarshal(doc, h).err);
  EXPECT_EQ(h.not_before->Int().value, 90);
  // From a property list the raw value holds the text too.
  EXPECT_EQ(h.before->Is(), 0);
  EXPECT_FALSE(h.before->IsNil_());
  EXPECT_EQ(h.before->String(), "unknown");

  Holders digits;
  auto r = common::plist::Unmarshal(R"(<plist><dict><key>not before</key><string>3600</string></dict></plist>)", digits);
  EXPECT_EQ(Lines(r.err), 3u) << Text(r.err);
  Holders dusk;
  ASSERT_FALSE(common::plist::Unmarshal(R"(<plist><dict><key>not before</key><string>dusk</string></dict></plist>)", dusk).err);
  EXPECT_EQ(dusk.not_before->AstronomicalSunEvent().value, AstronomicalSunEvent(8));
}

// An undecided value is written as the first alternative that fitted, so
// every copy reads back undecided and the record's kind decides later.
TEST(Ambiguous, UndecidedValuesSurviveEveryEncoding) {
  const std::string from_plist = R"(<plist><dict><key>before</key><string>unknown</string></dict></plist>)";
  Holders a, b;
  ASSERT_FALSE(common::plist::Unmarshal(from_plist, a).err);
  ASSERT_FALSE(base::json::Unmarshal(R"({"before":"unknown"})", b));
  for (Holders* h : {&a, &b}) {
    auto json = base::json::Marshal(*h);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, R"({"before":"unknown"})");
    for (auto format : {common::plist::Format::kBinary, common::plist::Format::kXML}) {
      auto plist = common::plist::Marshal(*h, format);
      ASSERT_TRUE(plist);
      Holders back;
      ASSERT_FALSE(common::plist::Unmarshal(*plist, back).err);
      EXPECT_EQ(back.before->Is(), 0);
      EXPECT_EQ(back.before->PowerState().value, PowerState::kUnknown);
    }
    auto xml = base::xml::Marshal(*h);
    ASSERT_TRUE(xml);
    Holders back;
    ASSERT_FALSE(base::xml::Unmarshal(*xml, back));
    EXPECT_EQ(back.before->Is(), 0);
    EXPECT_EQ(back.before->PowerHealth().value, PowerHealth::kUnknown);
  }
}

TEST(Ambiguous, DecidedValuesRoundTrip) {
  Holders h;
  h.before = std::make_shared<privateAmbiguousActionBefore>();
  h.before->SetPowerState(PowerState(3));
  h.not_before = std::make_shared<privateAmbiguousConditionNotBefore>();
  h.not_before->SetInt(3600);
  auto json = base::json::Marshal(h);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"before":"battery","notBefore":"3600"})");
  Holders back;
  ASSERT_FALSE(base::json::Unmarshal(*json, back));
  EXPECT_EQ(back.before->PowerState().value, PowerState(3));
  EXPECT_EQ(back.not_before->Int().value, 3600);
  EXPECT_NE(back.not_before->AmbiguousValue().As<int64_t>(), nullptr);
}

}  // namespace
}  // namespace specification
