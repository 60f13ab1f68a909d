#include "platform/powersources.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "platform/platform_testing.h"

namespace platform {
namespace {

using testing::LogCapture;
using testing::LoopedBroadcasts;
using testing::StandInMachine;

// A dictionary as the property-list decoder gives it, from XML members.
powerSourceDictionary Dict(const std::string& members) {
  powerSourceDictionary d;
  auto res = common::plist::Unmarshal("<plist version=\"1.0\"><dict>" + members + "</dict></plist>", d);
  EXPECT_FALSE(res.err) << res.err.Message();
  return d;
}

std::string Record(std::string_view payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  return out + std::string(payload);
}

constexpr std::string_view kList =
    "<plist version=\"1.0\"><array><dict><key>Name</key><string>A</string></dict></array></plist>";

TEST(PowerSourceRecords, Framing) {
  struct Case {
    std::string name, stream, err;
    size_t sources;
  };
  const std::vector<Case> cases = {
      {"nothing", "", "EOF", 0},
      {"two bytes of a length", std::string("\0\0", 2), "unexpected EOF", 0},
      {"inside a payload", Record(kList).substr(0, 20), "EOF", 0},
      {"a huge length, a short payload", std::string("\xff\xff\xff\xff", 4) + "<plist", "EOF", 0},
      {"one record and more", Record(kList) + "trailing", "", 1},
      {"not a list", Record("<plist version=\"1.0\"><string>x</string></plist>"), "?", 0},
      {"length 0", Record(""), "?", 0},
  };
  for (const Case& c : cases) {
    base::io::StringReader r(c.stream);
    auto got = readSources(r);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      ASSERT_TRUE(got->has_value()) << c.name;
      EXPECT_EQ((*got)->size(), c.sources) << c.name;
    } else if (c.err == "?") {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error(), base::io::ErrEOF) << c.name;
      EXPECT_NE(got.error(), base::io::ErrUnexpectedEOF) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
    }
  }
}

TEST(PowerSourceGetters, KeysAndKinds) {
  PowerSource s(Dict(
      "<key>Power Source ID</key><integer>4325475</integer><key>Type</key><string>Ethernet</string>"
      "<key>Name</key><string>UPS</string><key>Power Source State</key><string>Battery Power</string>"
      "<key>Is Present</key><string>TRUE</string><key>BatteryHealth</key><string>Check Battery</string>"
      "<key>Max Capacity</key><integer>3000</integer><key>Current Capacity</key><integer>1499</integer>"
      "<key>Is Charging</key><false/><key>Time to Empty</key><integer>300</integer>"));
  EXPECT_EQ(s.UniqueIdentifierValue(), std::make_pair(std::string(), std::string("4325475")));
  EXPECT_EQ(s.Type().value, specification::PowerSourceType::kNetwork);
  EXPECT_EQ(s.Name().value, "UPS");
  EXPECT_EQ(s.State().value, specification::PowerState::kBattery);
  EXPECT_EQ(s.Present().value, true);
  EXPECT_EQ(s.Health().value, specification::PowerHealth::kCheck);
  EXPECT_EQ(s.Confidence().value, specification::PowerConfidence::kUnknown);
  EXPECT_EQ(s.CurrentCapacity().value.value_or(-1), 49);
  EXPECT_EQ(s.Charging().value, false);
  EXPECT_EQ(s.SecondsRemaining().value, 18000);
  EXPECT_FALSE(s.IsNil_());

  PowerSource lower(Dict("<key>Type</key><string>ethernet</string><key>Max Capacity</key><integer>0</integer>"
                         "<key>Current Capacity</key><integer>5</integer><key>Is Charging</key><true/>"
                         "<key>Time to Full Charge</key><integer>-1</integer>"));
  EXPECT_EQ(lower.Type().value, specification::PowerSourceType::kUnknown);
  EXPECT_FALSE(lower.CurrentCapacity().value);
  EXPECT_FALSE(lower.CurrentCapacity().err);
  EXPECT_FALSE(lower.SecondsRemaining().value) << "-1 counts as missing";
  EXPECT_FALSE(lower.State().err);
  EXPECT_EQ(lower.State().value, specification::PowerState::kUnknown);
  EXPECT_EQ(lower.Name().value, "");

  PowerSource over(Dict("<key>Max Capacity</key><integer>100</integer><key>Current Capacity</key><integer>150</integer>"
                        "<key>Is Present</key><real>1.5</real><key>Name</key><integer>-3</integer>"
                        "<key>Is Charging</key><string>maybe</string><key>Type</key><true/>"
                        "<key>Power Source ID</key><integer>18446744073709551615</integer>"));
  EXPECT_EQ(over.CurrentCapacity().err.Message(), "exceeds maximum");
  EXPECT_EQ(over.Present().err.Message(), "unexpected non-bool type: float64");
  EXPECT_EQ(over.Name().err.Message(), "unexpected non-string type: int64");
  EXPECT_TRUE(over.Charging().err);
  EXPECT_EQ(over.Type().err.Message(), "unexpected non-string type: bool");
  EXPECT_EQ(over.Type().value, specification::PowerSourceType::kUnknown);
  EXPECT_EQ(int64For(over.src(), "Power Source ID").error().Message(),
            "range overflow: uint64 (18446744073709551615) to int64");
  EXPECT_EQ(over.UniqueIdentifierValue().second, "18446744073709551615");
}

TEST(PowerSourceGetters, EncodeThroughTheModelsNames) {
  std::shared_ptr<specification::PowerSource> s = std::make_shared<PowerSource>(
      Dict("<key>Type</key><string>Internal</string><key>Name</key><string>InternalBattery-0</string>"
           "<key>Is Charging</key><true/>"));
  auto json = base::json::Marshal(s);
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_EQ(*json, R"({"type":"internal","name":"InternalBattery-0","state":"unknown","health":"unknown",)"
                   R"("confidence":"unknown","charging":true})");
}

using Sources = std::vector<std::shared_ptr<ComparablePowerSource>>;

class PowerSourceCompare : public ::testing::Test {
 protected:
  PowerSourceCompare() { bc_.Observe(this); }
  base::Error Compare(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    Sources a, b;
    for (const auto& m : before) a.push_back(std::make_shared<PowerSource>(Dict(m)));
    for (const auto& m : after) b.push_back(std::make_shared<PowerSource>(Dict(m)));
    return compareAndNotifyPowerSources(base::Background(), bc_.controller(), this, a, b, logger_);
  }

  LoopedBroadcasts bc_;
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  base::Logger logger_{log_};
};

std::string Id(std::string_view id) { return "<key>Power Source ID</key><string>" + std::string(id) + "</string>"; }

TEST_F(PowerSourceCompare, ChangesInTableOrder) {
  std::string before = Id("a") + "<key>Is Charging</key><false/><key>Is Present</key><true/>"
                                 "<key>Power Source State</key><string>AC Power</string>"
                                 "<key>Max Capacity</key><integer>100</integer><key>Current Capacity</key><integer>50</integer>";
  std::string after = Id("a") + "<key>Is Charging</key><true/><key>Is Present</key><false/>"
                                "<key>Power Source State</key><string>Battery Power</string>"
                                "<key>Max Capacity</key><integer>100</integer><key>Current Capacity</key><integer>49</integer>"
                                "<key>Time to Full Charge</key><integer>30</integer>";
  ASSERT_FALSE(Compare({before}, {after}));
  ASSERT_TRUE(bc_.Await(5));
  EXPECT_EQ(bc_.Names(), (std::vector<std::string>{
                             "platform.powersource.charging.didbegin", "platform.powersource.diddisconnect",
                             "platform.powersource.state.didchange", "platform.powersource.currentcapacity.didchange",
                             "platform.powersource.secondsremaining.didchange"}));
  const auto got = bc_.Got();  // a copy: the info must outlive this line
  const auto& info = got[0].info;
  EXPECT_EQ(info.size(), 2u);
  auto* latest = info.Get<std::shared_ptr<specification::PowerSource>>("platform.powersource.latest");
  ASSERT_TRUE(latest);
  EXPECT_EQ((*latest)->Charging().value, true);
  auto* previous = info.Get<std::shared_ptr<specification::PowerSource>>("platform.powersource.previous");
  ASSERT_TRUE(previous);
  EXPECT_EQ((*previous)->Charging().value, false);
}

TEST_F(PowerSourceCompare, NoChangeAppearedAndDisappeared) {
  std::string s = Id("a") + "<key>Power Source State</key><string>Strange</string><key>Max Capacity</key>"
                            "<integer>200</integer><key>Current Capacity</key><integer>100</integer>";
  std::string t = Id("a") + "<key>Power Source State</key><string>Stranger</string><key>Max Capacity</key>"
                            "<integer>400</integer><key>Current Capacity</key><integer>200</integer>";
  // Two unknown states, the same percentage, and a charging key that goes.
  ASSERT_FALSE(Compare({s + "<key>Is Charging</key><true/>"}, {t}));
  ASSERT_FALSE(Compare({Id("a"), Id("b")}, {Id("a"), Id("c")}));
  bc_.OnLoop([] {});
  bc_.OnLoop([] {});
  EXPECT_TRUE(bc_.Got().empty());
  auto appeared = log_->With("power source appeared");
  ASSERT_EQ(appeared.size(), 1u);
  EXPECT_EQ(appeared[0].attrs["id"], "c");
  auto gone = log_->With("power source disappeared");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].attrs["id"], "b");
}

TEST_F(PowerSourceCompare, OneSourcesErrorLeavesTheOthers) {
  std::string bad = Id("a") + "<key>Max Capacity</key><integer>100</integer><key>Current Capacity</key><integer>150</integer>";
  base::Error err = Compare({Id("a") + "<key>Is Charging</key><false/>", Id("b") + "<key>Is Charging</key><false/>"},
                            {bad + "<key>Is Charging</key><true/>", Id("b") + "<key>Is Charging</key><true/>"});
  EXPECT_EQ(err ? err.Message() : "", "exceeds maximum");
  ASSERT_TRUE(bc_.Await(2));
  // a's charging change was posted before its capacity failed; b's still is.
  EXPECT_EQ(bc_.Names(), (std::vector<std::string>{"platform.powersource.charging.didbegin",
                                                   "platform.powersource.charging.didbegin"}));
}

TEST(PowerSourceCompareValue, Kinds) {
  PowerSource a(Dict("<key>Is Charging</key><true/>"));
  PowerSource b(Dict("<key>Is Charging</key><true/>"));
  auto none = [](const ComparablePowerSource&) -> base::Result<comparedValue> { return comparedValue(); };
  EXPECT_EQ(comparePowerSourcesWithValue(a, b, false, none).value_or(-1), 0);
  int calls = 0;
  auto mixed = [&](const ComparablePowerSource&) -> base::Result<comparedValue> {
    return ++calls == 1 ? comparedValue(std::optional<bool>(true)) : comparedValue(std::optional<int64_t>(3));
  };
  EXPECT_EQ(comparePowerSourcesWithValue(a, b, false, mixed).error().Message(), "mismatched comparison type");
  calls = 0;
  auto oneSided = [&](const ComparablePowerSource&) -> base::Result<comparedValue> {
    return ++calls == 1 ? comparedValue() : comparedValue(std::optional<int64_t>(3));
  };
  EXPECT_EQ(comparePowerSourcesWithValue(a, b, true, oneSided).value_or(-1), 0);
  calls = 0;
  EXPECT_EQ(comparePowerSourcesWithValue(a, b, false, oneSided).value_or(-1), 1);
}

// Through the stand-in's stream.
class PowerSourceStream : public ::testing::Test {
 protected:
  void Write(const std::string& json) { ASSERT_FALSE(machine_.ToolWithInput({"write", "power-sources.json"}, json)); }

  StandInMachine machine_;
  LoopedBroadcasts bc_;
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  base::Logger logger_{log_};
};

TEST_F(PowerSourceStream, PostsChangesOfTheFollowingLists) {
  Write(R"([{"Power Source ID":"1","Type":"Internal","Is Charging":false,"Max Capacity":100,"Current Capacity":80},
            {"Power Source ID":"2","Type":"USB","Is Present":true}])");
  auto stream = bc_.StartObserved([&] { return NewPowerSources(bc_.controller(), logger_); });
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_TRUE(machine_.AwaitJournal("\"run\":\"powersources-stream\""));

  Write(R"([{"Power Source ID":"1","Type":"Internal","Is Charging":true,"Max Capacity":100,"Current Capacity":80},
            {"Power Source ID":"2","Type":"USB","Is Present":true}])");
  ASSERT_TRUE(bc_.Await(1));
  EXPECT_EQ(bc_.Names(), std::vector<std::string>{"platform.powersource.charging.didbegin"});

  // One source fails its comparison; the other's change still posts.
  Write(R"([{"Power Source ID":"1","Type":"Internal","Is Charging":true,"Max Capacity":100,"Current Capacity":150},
            {"Power Source ID":"2","Type":"USB","Is Present":false}])");
  ASSERT_TRUE(bc_.Await(2));
  EXPECT_EQ(bc_.Names()[1], "platform.powersource.diddisconnect");
  ASSERT_TRUE(log_->Await("compare and notify"));
  EXPECT_EQ(log_->With("compare and notify")[0].attrs["error"], "exceeds maximum");

  auto sources = (*stream)->Sources(base::Background());
  ASSERT_TRUE(sources) << sources.error().Message();
  ASSERT_EQ(sources->size(), 2u);
  EXPECT_EQ((*sources)[1]->Type().value, specification::PowerSourceType::kUSB);
  EXPECT_EQ((*sources)[1]->Present().value, false);

  EXPECT_FALSE((*stream)->Close());
  EXPECT_TRUE(log_->With("sources error").empty());
}

TEST_F(PowerSourceStream, BadRecordsEndTheReader) {
  // Bytes an argument cannot carry go in through the replies file.
  auto reply = [&](const std::string& sub, const std::string& jsonText) {
    ASSERT_FALSE(machine_.ToolWithInput({"write", "replies.json"},
                                        "{\"" + sub + R"(":{"status":0,"stdout":")" + jsonText + "\"}}"));
  };
  reply("powersources-stream", "\\u0000\\u0000");
  auto stream = NewPowerSources(bc_.controller(), logger_);
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_TRUE(log_->Await("sources error"));
  EXPECT_EQ(log_->With("sources error")[0].attrs["error"], "unexpected EOF");
  (void)(*stream)->Close();

  reply("powersources-stream", "\\u0000\\u0000\\u0000\\u0000");
  auto empty = NewPowerSources(bc_.controller(), logger_);
  ASSERT_TRUE(empty);
  ASSERT_TRUE(log_->Await("sources error", 2));
  (void)(*empty)->Close();

  reply("powersources", "\\u0000\\u0000\\u0000");
  auto one = (*empty)->Sources(base::Background());
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().Message(), "unexpected EOF");
}

}  // namespace
}  // namespace platform
