// The schedule API's facades called directly: host facts, volumes, the sun,
// the build, the event store and the pending-triggers variable over an
// engine on a fake clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/astronomic.h"
#include "api/audio.h"
#include "api/build.h"
#include "api/client.h"
#include "api/eventstore.h"
#include "api/timezone.h"
#include "api/variabletrigger.h"
#include "astronomic/astronomic.h"
#include "base/clock.h"
#include "base/json/json.h"
#include "common/specification/runtime/core/errors.h"
#include "enginetest/harness.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"
#include "specification/wire_testing.h"

namespace api {
namespace {

namespace rt = ::common::specification::runtime;
using specification::UniqueID;

const base::Time kT0 = base::Date(2026, base::Month::kJanuary, 5, 8, 0, 0, 0, base::UTC());

base::Interface iface(std::string name, std::string hardware) {
  base::Interface i;
  i.Name = std::move(name);
  i.HardwareAddr = std::move(hardware);
  return i;
}

TEST(ClientFacade, HardwareAddressesSkipEmptyAndZeroKeepingOrderAndRepeats) {
  const std::string zero(6, '\0');
  const std::string mac("\x02\x42\xAC\x11\x00\x02", 6);
  const std::string other("\xF0\x0D\x00\x00\x00\xFF", 6);
  struct Case {
    const char* name;
    std::vector<base::Interface> links;
    std::string first;
    std::vector<std::string> all;
  } cases[] = {
      {"none", {}, "", {}},
      {"loopback only", {iface("lo", zero)}, "", {}},
      {"without address", {iface("tun0", ""), iface("eth0", other)}, "f0:0d:00:00:00:ff", {"f0:0d:00:00:00:ff"}},
      {"shared address",
       {iface("lo", zero), iface("eth0", mac), iface("eth1", other), iface("br0", mac)},
       "02:42:ac:11:00:02",
       {"02:42:ac:11:00:02", "f0:0d:00:00:00:ff", "02:42:ac:11:00:02"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    client.interfaces = [&] { return base::Result<std::vector<base::Interface>>(c.links); };
    auto first = client.EthernetAddress(base::Background());
    EXPECT_FALSE(first.err);
    EXPECT_EQ(first.value, c.first);
    auto all = client.EthernetAddresses(base::Background());
    ASSERT_FALSE(all.err);
    ASSERT_NE(all.collection, nullptr);
    auto got = rt::Slice<std::string>(base::Background(), all.collection.get());
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.list, c.all);
  }

  // A failed listing: its error, with the empty text or no collection.
  Client broken;
  broken.interfaces = [] { return base::Result<std::vector<base::Interface>>(std::unexpected(base::New("no netlink"))); };
  auto first = broken.EthernetAddress(base::Background());
  EXPECT_EQ(first.err.Message(), "no netlink");
  EXPECT_EQ(first.value, "");
  auto all = broken.EthernetAddresses(base::Background());
  EXPECT_EQ(all.err.Message(), "no netlink");
  EXPECT_EQ(all.collection, nullptr);
}

TEST(TimeZoneFacade, TheZoneOfTheRequestsPresent) {
  base::Location berlin = base::LoadLocation("Europe/Berlin").value();
  struct Case {
    base::Time now;
    std::string name;
    int64_t offset;
  } cases[] = {
      {base::Date(2026, base::Month::kJanuary, 5, 8, 0, 0, 0, berlin), "CET", 3600},
      {base::Date(2026, base::Month::kJuly, 5, 8, 0, 0, 0, berlin), "CEST", 7200},
      {base::Date(2026, base::Month::kJuly, 5, 8, 0, 0, 0, base::UTC()), "UTC", 0},
  };
  TimeZone zone;
  for (const Case& c : cases) {
    const base::Context ctx = base::WithClock(base::Background(), std::make_shared<base::FakeClock>(c.now));
    EXPECT_EQ(zone.Name(ctx).value, c.name);
    EXPECT_EQ(zone.UTCOffset(ctx).value, c.offset);
  }
}

TEST(AudioFacade, PercentagesAndFractions) {
  const std::pair<float, int64_t> reads[] = {{0.5f, 50},  {0.339f, 33}, {0.999f, 99}, {1.0f, 100},
                                             {0.0f, 0},   {0.53f, 53},  {0.59f, 59},  {0.29f, 29}};
  for (auto [fraction, percent] : reads) EXPECT_EQ(VolumePercent(fraction), percent) << fraction;
  // Every percentage written as a fraction reads back as itself.
  for (int64_t p = 0; p <= 100; ++p) EXPECT_EQ(VolumePercent(VolumeFraction(p)), p);
  EXPECT_EQ(VolumeFraction(150), 1.0f);
  EXPECT_EQ(VolumeFraction(-10), 0.0f);
  EXPECT_EQ(VolumeFraction(50), 0.5f);
}

// Every volume and mute of the facade on the stand-in machine: a getter
// reads its own device, a setter changes its own device alone.
TEST(AudioFacade, EachGetterAndSetterKeepsToItsDevice) {
  platform::testing::StandInMachine machine;
  const base::Context ctx;
  Audio audio;
  using specification::AudioVolume;
  // The two devices set apart, then their mutes swapped: no getter can
  // pass by reading the other device or by a constant.
  ASSERT_FALSE(machine.Tool({"volume", "output", "0.61"}));
  ASSERT_FALSE(machine.Tool({"volume", "system-output", "0.27"}));
  for (bool outputMuted : {true, false}) {
    ASSERT_FALSE(machine.Tool({"mute", "output", outputMuted ? "true" : "false"}));
    ASSERT_FALSE(machine.Tool({"mute", "system-output", outputMuted ? "false" : "true"}));
    EXPECT_EQ(audio.Volume(ctx).value, AudioVolume(61));
    EXPECT_EQ(audio.SystemVolume(ctx).value, AudioVolume(27));
    EXPECT_EQ(audio.SystemMasterVolume(ctx).value, AudioVolume(27));
    EXPECT_EQ(audio.Mute(ctx).value, outputMuted);
    EXPECT_EQ(audio.SystemMute(ctx).value, !outputMuted);
  }
  // Now the output is unmuted and the system output muted.
  struct Setter {
    std::string name;
    std::function<base::Error()> set;
    std::string device, effect;  // the one effect the journal gains: "volume:0.4", "mute:false"
  } setters[] = {
      {"SetVolume", [&] { return audio.SetVolume(ctx, AudioVolume(40)); }, "output", "volume:0.4"},
      {"SetSystemVolume", [&] { return audio.SetSystemVolume(ctx, AudioVolume(30)); }, "system-output", "volume:0.3"},
      {"SetSystemMasterVolume", [&] { return audio.SetSystemMasterVolume(ctx, AudioVolume(20)); }, "system-output",
       "volume:0.2"},
      {"SetMute", [&] { return audio.SetMute(ctx, true); }, "output", "mute:true"},
      {"SetSystemMute", [&] { return audio.SetSystemMute(ctx, false); }, "system-output", "mute:false"},
  };
  for (const Setter& s : setters) {
    auto effects = [&] { return machine.JournalWith("\"effect\":"); };
    const size_t before = effects().size();
    ASSERT_FALSE(s.set()) << s.name;
    auto after = effects();
    ASSERT_EQ(after.size(), before + 1) << s.name;
    const std::string& line = after.back();
    const std::string what = s.effect.substr(0, s.effect.find(':')), value = s.effect.substr(s.effect.find(':') + 1);
    EXPECT_NE(line.find("\"effect\":\"" + what + "\""), std::string::npos) << s.name << ": " << line;
    EXPECT_NE(line.find("\"device\":\"" + s.device + "\""), std::string::npos) << s.name << ": " << line;
    EXPECT_NE(line.find(what == "volume" ? "\"value\":\"" + value + "\"" : "\"muted\":\"" + value + "\""),
              std::string::npos)
        << s.name << ": " << line;
  }
  // What the machine holds: each device has its own last setting.
  EXPECT_EQ(audio.Volume(ctx).value, AudioVolume(40));
  EXPECT_EQ(audio.SystemVolume(ctx).value, AudioVolume(20));
  EXPECT_EQ(audio.Mute(ctx).value, true);
  EXPECT_EQ(audio.SystemMute(ctx).value, false);
}

struct restartCaller {
  using Type = std::string;
};

TEST(BuildFacade, RestartRunsTheFunctionWithTheRequestsContext) {
  const base::Context ctx = base::WithValue<restartCaller>(base::Background(), "request");
  std::string seen;
  Build build("5.16.2", "20261016.134205", [&](const base::Context& c) {
    seen = c.Value<restartCaller>() ? *c.Value<restartCaller>() : "";
    return base::Error();
  });
  EXPECT_FALSE(build.Restart(ctx));
  EXPECT_EQ(seen, "request");
  EXPECT_EQ(build.Version(ctx).value, "5.16.2");
  EXPECT_EQ(build.Revision(ctx).value, "20261016.134205");
  EXPECT_EQ(Build("1", "2", nullptr).Restart(ctx).Message(), "missing-restart");
}

TEST(AstronomicFacade, UnsetEventAndDateAreSunriseAfterTheRequestsTime) {
  const double lat = 51.476853, lon = -0.0005;
  specification::WithHook<base::Time> now(specification::AstronomicSunObservationDateDefault,
                                          specification::Gives(kT0));
  const base::Context ctx = base::Background();
  Astronomic facade;
  auto sunrise = astronomic::NextTime(ctx, astronomic::Event::kSunrise, kT0, 0, lat, lon);
  ASSERT_TRUE(sunrise);
  auto got = facade.SunObservation(ctx, specification::AstronomicalSunEvent(), lat, lon, base::Time());
  ASSERT_FALSE(got.err) << got.err.Message();
  EXPECT_EQ(got.value, *sunrise);
  // A date past that day's sunrise: the next day's.
  auto next = facade.SunObservation(ctx, specification::AstronomicalSunEvent::kSunrise, lat, lon,
                                    sunrise->Add(base::Minute));
  ASSERT_FALSE(next.err);
  EXPECT_EQ(next.value, *astronomic::NextTime(ctx, astronomic::Event::kSunrise, sunrise->Add(base::Minute), 0, lat, lon));
  EXPECT_GT(next.value->Sub(*sunrise), 23 * base::Hour);

  // The hook's failure: the zero time and its error.
  specification::WithHook<base::Time> failing(specification::AstronomicSunObservationDateDefault,
                                              specification::Gives(base::Time(), base::New("no clock")));
  auto refused = facade.SunObservation(ctx, specification::AstronomicalSunEvent(), lat, lon, base::Time());
  EXPECT_EQ(refused.err.Message(), "no clock");
  EXPECT_EQ(refused.value, base::Time());
  // The year 9999's last sunrise is a refusal with its reason, not a date
  // that no answer can write.
  auto last = facade.SunObservation(ctx, specification::AstronomicalSunEvent::kSunrise, lat, lon,
                                    base::Date(9999, base::Month::kDecember, 31, 12, 0, 0, 0, base::UTC()));
  EXPECT_EQ(common::specification::runtime::HTTPStatusCode(last.err), 400);
  EXPECT_EQ(last.err.Message(), "no sunrise after 9999-12-31T12:00:00Z before the year 10000");
  // The search's own refusals come back unchanged.
  auto polar = facade.SunObservation(ctx, specification::AstronomicalSunEvent::kSunrise, 89.9, 0,
                                     base::Date(2026, base::Month::kJune, 21, 0, 0, 0, 0, base::UTC()));
  EXPECT_TRUE(polar.err);
}

// An event in JSON, stored as the store operation hands it on.
std::shared_ptr<specification::inmemory::Event> event(std::string_view json) {
  auto e = std::make_shared<specification::inmemory::Event>();
  EXPECT_FALSE(base::json::Unmarshal(json, *e)) << json;
  return e;
}

std::string onceEvent(std::string_view id, std::string_view date) {
  return base::Sprintf(R"({"uniqueID":%q,"name":%q,"triggers":[{"type":"once","date":%q}],)"
                       R"("criteria":{"conditions":[]},"actions":[]})",
                       id, id, date);
}

// The IDs of ".host"'s events, in the events' order.
std::vector<std::string> hostIDs(enginetest::Harness& h) {
  std::vector<std::string> ids;
  h.OnLoop([&] {
    auto list = h.Engine().Events->Domain(UniqueID(events::domains::kHostDomainID));
    ASSERT_TRUE(list);
    for (const auto& e : *list) ids.push_back(e->UniqueID().value.value_or(UniqueID("?")).value);
  });
  return ids;
}

TEST(EventStoreFacade, StoringStopsAtTheFirstFailureAndReplacingEmpties) {
  enginetest::Harness h(kT0);
  EventStore store(*h.Engine().Events, *h.Engine().History);
  auto over = [](std::vector<std::shared_ptr<specification::inmemory::Event>> events) {
    std::vector<rt::Element> items(events.begin(), events.end());
    return std::shared_ptr<rt::Iterator>(rt::NewSliceIterator(std::move(items)).value());
  };
  h.OnLoop([&] {
    // The third has no ID and its default fails: the first two stay, the
    // fourth is not tried.
    specification::WithHook<UniqueID> noID(specification::EventUniqueIDDefault,
                                           specification::Gives(UniqueID(), base::New("no id")));
    base::Error err = store.Store(h.Context(),
                                  over({event(onceEvent("a", "2026-01-05T09:00:00Z")),
                                        event(onceEvent("b", "2026-01-05T09:00:00Z")),
                                        event(R"({"name":"x","triggers":[],"criteria":{"conditions":[]},"actions":[]})"),
                                        event(onceEvent("d", "2026-01-05T09:00:00Z"))}),
                                  false);
    // The getter's own error, after the position.
    EXPECT_TRUE(err.Message().starts_with("2: ")) << err.Message();
  });
  EXPECT_EQ(hostIDs(h), (std::vector<std::string>{"a", "b"}));
  h.OnLoop([&] {
    // Without replacing, no list changes nothing.
    EXPECT_FALSE(store.Store(h.Context(), nullptr, false));
  });
  EXPECT_EQ(hostIDs(h).size(), 2u);
  h.OnLoop([&] { EXPECT_FALSE(store.Store(h.Context(), nullptr, true)); });
  EXPECT_TRUE(hostIDs(h).empty());
}

// A trigger controller that holds what the test gives it, in that order.
class heldTriggers final : public triggers::trigger::Controller {
 public:
  base::Error Add(const base::Context&, const UniqueID&, triggers::trigger::TriggerPtr) override { return {}; }
  base::Result<bool> Cancel(const base::Context&, const UniqueID&) override { return false; }
  base::Result<triggers::trigger::TriggerPtr> ParametersWithTriggerID(const UniqueID&) override { return nullptr; }
  base::Result<triggers::trigger::TriggerPtr> QueuedWithTriggerID(const base::Context&, const UniqueID&) override {
    return nullptr;
  }
  base::Error Remove(const base::Context&, const UniqueID&) override { return {}; }
  base::Result<bool> Reset(const base::Context&, const UniqueID&) override { return false; }
  base::Error Validate(const base::Context&, const triggers::trigger::TriggerPtr&) override { return {}; }
  base::Error Walk(const triggers::trigger::Walker&) override { return {}; }
  base::Error WalkQueued(const base::Context&, const triggers::trigger::Walker& walker) override {
    for (const auto& [id, trigger] : held) QK_RETURN_IF_ERROR(walker(id, trigger));
    return {};
  }
  std::vector<std::pair<UniqueID, triggers::trigger::TriggerPtr>> held;
};

// The broadcasts of one name, by sender.
class heard final : public broadcast::Observer {
 public:
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster from,
                                   std::string_view name, const broadcast::Info& info) override {
    posts.push_back({from, std::string(name), info.size()});
    return {};
  }
  struct Post {
    broadcast::Broadcaster from;
    std::string name;
    size_t info;
    bool operator==(const Post&) const = default;
  };
  std::vector<Post> posts;
};

TEST(PendingTriggers, MergedByDateAndRelayedAsOneBroadcastPerChange) {
  enginetest::Harness h(kT0);
  auto capture = std::make_shared<platform::testing::LogCapture>();
  base::Logger logger(capture);
  // Stored events give the registry trigger IDs; the controllers below
  // hand out triggers of their own under them.
  std::vector<UniqueID> ids;
  h.OnLoop([&] {
    for (const char* id : {"e1", "e2", "e3", "e4", "e5"}) {
      ASSERT_FALSE(h.Engine().Events->Set(UniqueID(".host"), event(onceEvent(id, "2026-01-05T12:00:00Z"))));
      ids.push_back(h.Engine().Triggers->TriggerIDWithEventID(UniqueID(id), 0).value_or(UniqueID("?")));
    }
  });
  auto once = [](std::string_view date) {
    return std::shared_ptr<specification::Trigger>(event(onceEvent("t", date))->PrivateTriggers->front());
  };
  auto undated = std::shared_ptr<specification::Trigger>(
      event(R"({"triggers":[{"type":"start up"}]})")->PrivateTriggers->front());
  auto dateless = std::shared_ptr<specification::Trigger>(
      event(R"({"triggers":[{"type":"once"}]})")->PrivateTriggers->front());

  heldTriggers first, second;
  first.held = {{ids[0], once("2026-01-05T10:00:00Z")}, {ids[1], once("2026-01-05T09:00:00Z")}};
  second.held = {{ids[2], once("2026-01-05T09:00:00Z")}, {ids[3], undated}, {ids[4], dateless}};
  VariableTrigger pending(logger, h.Broadcast(), "scheduler.pending", *h.Engine().TriggerAssistant);
  heard relayed;
  h.OnLoop([&] {
    auto empty = pending.CopyQueuedTriggers(h.Context());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    ASSERT_FALSE(pending.AddTrigger(first));
    ASSERT_FALSE(pending.AddTrigger(second));
    EXPECT_EQ(pending.AddTrigger(first).Message(), "duplicate controller");
    h.Broadcast().AddObserver(&relayed, pending.Broadcaster(), {"scheduler.pending"});

    // A once trigger without a date whose default fails reads as the zero
    // date: it goes first with the undated one, in controller order.
    specification::WithHook<base::Time> noDate(specification::TriggerOnceDateDefault,
                                               specification::Gives(base::Time(), base::New("no date")));
    auto list = pending.CopyQueuedTriggers(h.Context());
    ASSERT_TRUE(list) << list.error().Message();
    std::vector<std::string> order;
    for (const auto& q : *list) order.push_back(q->TriggerID().value.value_or(UniqueID("?")).value);
    EXPECT_EQ(order, (std::vector<std::string>{ids[3].value, ids[4].value, ids[1].value, ids[2].value, ids[0].value}));

    // Each change of a tracked controller: one post, from the variable,
    // without info, also for the controller added twice.
    for (std::string_view name : {triggers::trigger::kAdded, triggers::trigger::kChanged, triggers::trigger::kRemoved}) {
      h.Broadcast().Post(h.Context(), triggers::trigger::Identity(first), name);
    }
    h.Broadcast().Post(h.Context(), triggers::trigger::Identity(second), triggers::trigger::kAdded);
    h.Broadcast().RemoveObservationsBy(&relayed);
  });
  EXPECT_EQ(relayed.posts, std::vector<heard::Post>(4, {pending.Broadcaster(), "scheduler.pending", 0}));
  auto logged = capture->With("invalid queued trigger date");
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0].level, base::Level::kError);
  EXPECT_FALSE(logged[0].attrs["error"].empty());
  EXPECT_EQ(pending.BroadcasterDidNotify(h.Context(), h.Broadcast(), triggers::trigger::Identity(first), "x", {})
                .Message(),
            "unsupported notification");
}

}  // namespace
}  // namespace api
