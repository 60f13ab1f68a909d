#include "powersource/powersource.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform_testing.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records.h"

namespace powersource {
namespace {

using platform::testing::LogCapture;
using specification::Comparison;
using specification::PowerSourceType;

// An unset charging leaves its key out of the dictionary, so the source does not report charging
// at all, which differs from reporting false.
SourcePtr Source(std::string name, std::string type, std::optional<bool> charging) {
  platform::powerSourceDictionary d{{"Name", base::reflect::Any(std::move(name))},
                                    {"Type", base::reflect::Any(std::move(type))}};
  if (charging) d.emplace("Is Charging", base::reflect::Any(*charging));
  return std::make_shared<platform::PowerSource>(std::move(d));
}

struct FilterSpec {
  std::optional<std::string> name = std::nullopt;
  std::optional<Comparison> comparison = std::nullopt;
  bool caseSensitive = false;
  std::optional<PowerSourceType> type = std::nullopt;
  std::optional<bool> charging = std::nullopt;
};

// Unset fields stay unset in the record, so Filter({}) restricts nothing. A false caseSensitive
// leaves the options unset too, rather than an empty list.
FilterPtr Filter(const FilterSpec& f) {
  auto out = std::make_shared<specification::inmemory::PowerSourceFilter>();
  out->PrivateName = f.name;
  out->PrivateComparison = f.comparison;
  if (f.caseSensitive) out->PrivateOptions = std::vector{specification::ComparisonOption::kCaseSensitive};
  out->PrivateTransportType = f.type;
  out->PrivateCharging = f.charging;
  return out;
}

TEST(PowerSourceFilter, Matches) {
  SourcePtr battery = Source("InternalBattery-0", "Internal", true);
  SourcePtr ups = Source("Back-UPS", "USB", std::nullopt);
  struct Case {
    const char* what;
    SourcePtr source;
    FilterPtr filter;
    bool want;
  };
  // The battery is "InternalBattery-0": with case ignored it starts with "internal" but does not
  // end with it. "back-ups" equals "Back-UPS" once case is ignored, so kNotEqualTo gives false.
  // The UPS reports no charging, so even a filter for false rejects it.
  const Case cases[] = {
      {"no filter", ups, nullptr, true},
      {"no fields", ups, Filter({}), true},
      {"name contains, case ignored", battery, Filter({.name = "BATTERY"}), true},
      {"name contains, case sensitive", battery, Filter({.name = "BATTERY", .caseSensitive = true}), false},
      {"name starts with", battery, Filter({.name = "internal", .comparison = Comparison::kStartsWith}), true},
      {"name ends with", battery, Filter({.name = "internal", .comparison = Comparison::kEndsWith}), false},
      {"name not equal", ups, Filter({.name = "back-ups", .comparison = Comparison::kNotEqualTo}), false},
      {"type equal", ups, Filter({.type = PowerSourceType::kUSB}), true},
      {"type differs", battery, Filter({.type = PowerSourceType::kUSB}), false},
      {"charging equal", battery, Filter({.charging = true}), true},
      {"charging differs", battery, Filter({.charging = false}), false},
      {"charging not reported", ups, Filter({.charging = false}), false},
      {"all three", battery, Filter({.name = "battery", .type = PowerSourceType::kInternal, .charging = true}), true},
  };
  for (const Case& c : cases) {
    auto got = MatchesFilter(base::Background(), c.source, c.filter, base::Logger());
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

// A set err wins over filter, so a test can leave the filter in place and still make the holder
// fail.
struct Holder : WithFilter {
  base::Result<FilterPtr> Filter(const base::Context&) const override {
    if (err) return std::unexpected(err);
    return filter;
  }
  FilterPtr filter;
  base::Error err;
};

TEST(PowerSourceFilter, FilteringKeepsOrderAndPassesErrorsOn) {
  std::vector<SourcePtr> sources = {Source("a", "Internal", true), Source("b", "USB", false),
                                    Source("c", "USB", true)};
  Holder holder;
  holder.filter = Filter({.charging = true});
  auto kept = FilterSourcesUsing(base::Background(), sources, holder, base::Logger());
  ASSERT_TRUE(kept) << kept.error().Message();
  // Shared pointers compare by address: the kept sources must be a and c themselves, in that
  // order, not equal copies.
  EXPECT_EQ(*kept, (std::vector<SourcePtr>{sources[0], sources[2]}));

  // A source whose type cannot be read ends the filtering with its error.
  sources.push_back(std::make_shared<platform::PowerSource>(
      platform::powerSourceDictionary{{"Type", base::reflect::Any(int64_t{3})}}));
  // b and c are USB and come before the unreadable source, yet the result is an error and not a
  // list of those two.
  holder.filter = Filter({.type = PowerSourceType::kUSB});
  EXPECT_FALSE(FilterSourcesUsing(base::Background(), sources, holder, base::Logger()));

  holder.err = base::New("no filter here");
  auto failed = FilterSourcesUsing(base::Background(), sources, holder, base::Logger());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), holder.err);
}

// Through the stand-in's stream, on a running loop.
class PowerSourceBridge : public ::testing::Test {
 protected:
  // Each write keeps the same ID, name and type, so a second one is a change of state, not one
  // source leaving and another arriving. A failed ASSERT here returns from Write alone; the test
  // goes on.
  void Write(const std::string& state) {
    ASSERT_FALSE(machine_.ToolWithInput(
        {"write", "power-sources.json"},
        R"([{"Power Source ID":"1","Name":"InternalBattery-0","Type":"Internal","Power Source State":")" + state +
            R"("}])"));
  }
  // The bridge goes while the controller it refers to still exists. The reset does nothing when
  // the test ended before a bridge was made.
  void TearDown() override {
    bc_.OnLoop([&] { bridge_.reset(); });
  }

  platform::testing::StandInMachine machine_;
  platform::testing::LoopedBroadcasts bc_;
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(PowerSourceBridge, RenamesChangesWithTheirSources) {
  Write("AC Power");
  bc_.OnLoop([&] {
    auto made = NewBridge(*bc_.controller(), base::Logger(log_));
    ASSERT_TRUE(made) << made.error().Message();
    bridge_ = std::move(*made);
    bc_.controller()->AddObserver(&bc_, bridge_.get());
  });
  // An ASSERT inside the closure leaves only the closure, so a failed start has to be caught again
  // here, before bridge_ is used.
  ASSERT_TRUE(bridge_);
  // The stream must be running before the state changes, or there might be no earlier state to
  // report a change from.
  ASSERT_TRUE(machine_.AwaitJournal("\"run\":\"powersources-stream\""));

  Write("Battery Power");
  ASSERT_TRUE(bc_.Await(1));
  auto got = bc_.Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, kStateDidChange);
  // Both pointers refer to values held by got, so they must not be used after got is assigned
  // again below.
  const SourcePtr* previous = got[0].info.Get<SourcePtr>(kInfoPrevious);
  const SourcePtr* current = got[0].info.Get<SourcePtr>(kInfoCurrent);
  ASSERT_TRUE(previous && current);
  EXPECT_EQ((*previous)->State().value, specification::PowerState::kAcPower);
  EXPECT_EQ((*current)->State().value, specification::PowerState::kBattery);

  auto now = bridge_->Sources(base::Background());
  ASSERT_TRUE(now) << now.error().Message();
  ASSERT_EQ(now->size(), 1u);
  EXPECT_EQ((*now)[0]->Name().value, "InternalBattery-0");

  // Direct deliveries: without info, with a value of the wrong kind, and a
  // name outside the table.
  bc_.OnLoop([&] {
    auto& bc = *bc_.controller();
    EXPECT_FALSE(bridge_->BroadcasterDidNotify(base::Background(), bc, nullptr,
                                               "platform.powersource.charging.didend", {}));
    EXPECT_FALSE(bridge_->BroadcasterDidNotify(base::Background(), bc, nullptr, "platform.powersource.didconnect",
                                               {{"platform.powersource.latest", std::string("x")},
                                                {"platform.powersource.previous", *previous}}));
    base::Error err = bridge_->BroadcasterDidNotify(base::Background(), bc, nullptr, "powersource.didconnect", {});
    EXPECT_EQ(err ? err.Message() : "", "unimplemented notification");
  });
  got = bc_.Got();
  // One post came from the stream and two from the direct deliveries; the refused name added none.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].name, kDidEndCharging);
  EXPECT_EQ(got[1].info.size(), 0u);
  EXPECT_EQ(got[2].name, kDidConnect);
  EXPECT_EQ(got[2].info.size(), 1u);
  EXPECT_NE(got[2].info.Get<SourcePtr>(kInfoPrevious), nullptr);
  ASSERT_EQ(log_->With("expect power source").size(), 1u);
  EXPECT_EQ(log_->With("expect power source")[0].attrs["value"], "string");

  EXPECT_FALSE(bridge_->Close());
}

}  // namespace
}  // namespace powersource
