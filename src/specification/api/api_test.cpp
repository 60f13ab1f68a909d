// The schedule API over recording fakes: the record and its scopes, the
// completion, expansion and validation of arguments before a sub-API is
// reached, the lists and the record results handed out as views.
#include "specification/api/api.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "api/defaults/defaults.h"
#include "base/format.h"
#include "base/http/recorder.h"
#include "base/json/json.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/uuid.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/scope.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/annotator_testing.h"
#include "specification/api/fakes_testing.h"
#include "specification/hooks.h"
#include "specification/inmemory/records.h"
#include "specification/validators.h"
#include "specification/views.h"
#include "specification/wire.h"

namespace specification {
namespace {

namespace rt = ::common::specification::runtime;
namespace frame = ::common::specification::runtime::frame;
using namespace fakes;  // NOLINT: the fakes are this test's vocabulary

class APITest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(api::defaults::SetDynamicDefaults());
    api = fakes.New().value();
  }
  void TearDown() override { ASSERT_FALSE(api::defaults::SetDynamicDefaults()); }

  // Runs fn in a mutating application without annotator.
  base::Error apply(const std::function<base::Error(ScopedAPI&)>& fn, rt::annotation::AnnotatorPtr annotator = nullptr) {
    return api->Apply(ctx, std::move(annotator), rt::NewLineLogger([this](std::string_view l) { lines.emplace_back(l); }),
                      [&](const base::Context&, ScopedAPI& s) { return fn(s); });
  }

  base::Context ctx = base::Background();
  Fakes fakes;
  std::shared_ptr<API> api;
  std::vector<std::string> lines;
};

// Nothing that changes state is reachable from a read-only application; a
// sub-API of queries only hands out its read-only view in both.
template <class V>
concept setsVolume = requires(V v) { v.Audio.SetVolume(std::nullopt); };
template <class V>
concept stores = requires(V v) { v.EventStore.Store(nullptr, std::nullopt); };
template <class V>
concept restarts = requires(V v) { v.Build.Restart(); };
template <class V>
concept appliesSockets = requires(V v) { v.Listen.ApplySocket({}, {}, {}, {}, nullptr, nullptr, nullptr); };
static_assert(setsVolume<ScopedAPI> && stores<ScopedAPI> && restarts<ScopedAPI> && appliesSockets<ScopedAPI>);
static_assert(!setsVolume<ScopedImpotentAPI> && !stores<ScopedImpotentAPI> && !restarts<ScopedImpotentAPI> &&
              !appliesSockets<ScopedImpotentAPI>);
static_assert(std::is_same_v<decltype(ScopedAPI::Client), ScopedImpotentClientAPI>);
static_assert(std::is_same_v<decltype(ScopedAPI::TimeZone), ScopedImpotentTimeZoneAPI>);
static_assert(std::is_same_v<decltype(ScopedAPI::Power), ScopedImpotentPowerAPI>);
static_assert(std::is_same_v<decltype(ScopedAPI::DomainStore), ScopedImpotentDomainStoreAPI>);
static_assert(std::is_same_v<decltype(ScopedAPI::Astronomic), ScopedAstronomicAPI>);
static_assert(std::is_same_v<decltype(ScopedImpotentAPI::Astronomic), ScopedAstronomicAPI>);
static_assert(std::is_same_v<decltype(ScopedImpotentAPI::Log), ScopedImpotentLogAPI>);

TEST(NewAPITest, MissingHooksAreNamedInOrderAndNothingIsMade) {
  ASSERT_FALSE(api::defaults::SetDynamicDefaults());
  SourceUniqueIDDefault = nullptr;
  EventUniqueIDDefault = nullptr;
  Fakes fakes;
  auto got = fakes.New();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), R"(missing defaults: ["EventUniqueIDDefault" "SourceUniqueIDDefault"])");
  ASSERT_FALSE(api::defaults::SetDynamicDefaults());
  auto made = fakes.New();
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->listen, fakes.listen);
  EXPECT_EQ((*made)->client, fakes.client);
}

TEST_F(APITest, EveryOperationReachesItsOwnSubAPI) {
  const auto calls = OneCallPerOperation();
  std::vector<std::string> called;
  for (const auto& [route, call] : calls) called.push_back(route);
  ASSERT_EQ(called, ModelOperations(api))
      << "OneCallPerOperation (src/specification/api/fakes_testing.h) calls each operation of the model once, in "
         "the route table's order";
  for (const auto& [route, call] : calls) {
    fakes.journal.clear();
    ASSERT_FALSE(apply([&](ScopedAPI& s) {
      call(s);
      return base::Error();
    }));
    ASSERT_EQ(fakes.journal.size(), 1u) << route;
    EXPECT_EQ(fakes.journal[0].substr(0, fakes.journal[0].find(' ')), route);
  }
}

TEST_F(APITest, AbsentArgumentsGetTheirDefaults) {
  auto clock = std::make_shared<base::FakeClock>(base::Date(2026, base::Month::kDecember, 17, 10, 0, 0, 0, base::FixedZone("", 7200)));
  ctx = base::WithClock(base::Background(), clock);
  ASSERT_FALSE(apply([](ScopedAPI& s) {
    (void)s.Audio.SetSystemVolume({});
    (void)s.Audio.SetSystemMasterVolume({});
    (void)s.Audio.SetVolume({});
    (void)s.Audio.SetSystemMute({});
    (void)s.Audio.SetMute({});
    (void)s.Log.SetFilterLevel({});
    (void)s.SoftwareUpdate.SetAutomatic({});
    (void)s.Scheduler.SetEnabled({});
    (void)s.Notifications.SetPostponePeriod({});
    (void)s.Notifications.SetWarningPeriod({});
    (void)s.Notifications.SetNotifyPeriod({});
    (void)s.OnDemand.Perform(UniqueID("e"), {});
    (void)s.Astronomic.SunObservation({}, {}, {}, {});
    (void)s.EventStore.Store(nullptr, {});
    (void)s.Scheduler.Reset({});
    (void)s.Scheduler.Cancel(UniqueID("t"), {});
    (void)s.Authorisation.ApplyRight(UniqueID("log.recent"), {});
    (void)s.Listen.ApplySource({}, URL("https://x.example"), {}, nullptr, {});
    return base::Error();
  }));
  ASSERT_FALSE(fakes.journal.empty());
  EXPECT_EQ(fakes.journal, (Journal{
                               "audio.setsystemvolume 20",
                               "audio.setsystemmastervolume 20",
                               "audio.setvolume 20",
                               "audio.setsystemmute false",
                               "audio.setmute false",
                               "log.setfilterlevel information",
                               "softwareupdate.setautomatic check only",
                               "scheduler.setenabled true",
                               "notifications.setpostponeperiod 3600",
                               "notifications.setwarningperiod 3",
                               "notifications.setnotifyperiod 900",
                               "ondemand.perform e true",
                               "astronomic.sunobservation sunrise 51.476853 -0.0005 2026-12-17T10:00:00+02:00",
                               "eventstore.store false",
                               "scheduler.reset -",
                               "scheduler.cancel t -",
                               "authorisation.applyright log.recent -",
                               fakes.journal.back(),
                           }));
  // ApplySource's identifier is new; notes and position stay absent.
  EXPECT_TRUE(fakes.journal.back().ends_with(" https://x.example - options:false -")) << fakes.journal.back();

  // ApplySocket: a new version-7 identifier each time, IPv4, the rest absent.
  fakes.journal.clear();
  ASSERT_FALSE(apply([](ScopedAPI& s) {
    (void)s.Listen.ApplySocket({}, {}, {}, {}, nullptr, nullptr, nullptr);
    (void)s.Listen.ApplySocket({}, {}, {}, {}, nullptr, nullptr, nullptr);
    return base::Error();
  }));
  ASSERT_EQ(fakes.journal.size(), 2u);
  std::vector<std::string> ids;
  for (const std::string& line : fakes.journal) {
    std::vector<std::string_view> words = base::Fields(line);
    ASSERT_EQ(words.size(), 8u) << line;
    EXPECT_EQ(words[1].size(), 36u) << line;
    EXPECT_EQ(words[1][14], '7') << line;
    EXPECT_EQ(std::vector<std::string>(words.begin() + 2, words.end()),
              (std::vector<std::string>{"-", "-", "IPv4", "ssl:false", "-", "-"}));
    ids.emplace_back(words[1]);
  }
  EXPECT_LT(ids[0], ids[1]);
}

TEST_F(APITest, TheFirstFailureEndsTheOperationBeforeTheSubAPI) {
  int validated = 0;
  UniqueIDDynamicValidator = [&](const base::Context&, const UniqueID&) { return ++validated, base::Error(); };
  base::Error volume, remove, hook;
  ASSERT_FALSE(apply([&](ScopedAPI& s) {
    volume = s.Audio.SetSystemVolume(AudioVolume(101));
    remove = s.EventStore.Remove(UniqueID(""));
    ListenApplySocketUniqueIDDefault = [](const base::Context&) { return Got<UniqueID>{std::nullopt, base::New("no ids left")}; };
    hook = s.Listen.ApplySocket({}, {}, {}, {}, nullptr, nullptr, nullptr);
    return base::Error();
  }));
  UniqueIDDynamicValidator = nullptr;
  EXPECT_EQ(volume.Message(), "set system volume: maximum constraint (101<100)");
  EXPECT_NE(base::As<rt::validation::ReportError>(volume), nullptr);
  EXPECT_EQ(remove.Message(), "remove: minimum constraint (0>1)");
  EXPECT_EQ(hook.Message(), "no ids left");
  EXPECT_EQ(validated, 0);  // the empty identifier failed its own limit first
  EXPECT_TRUE(fakes.journal.empty());
}

TEST_F(APITest, EventsStoredWithoutIDsGetNewOnesInTheCallersRecords) {
  auto first = decoded<privateEvent>(R"({"name":"a"})");
  auto second = decoded<privateEvent>(R"({"name":"b"})");
  ASSERT_FALSE(apply([&](ScopedAPI& s) {
    return s.EventStore.Store(over({rt::Element(first), rt::Element(second)}), true);
  }));
  ASSERT_TRUE(first->PrivateUniqueID && second->PrivateUniqueID);
  EXPECT_NE(first->PrivateUniqueID->value, second->PrivateUniqueID->value);
  EXPECT_EQ(fakes.journal, (Journal{"eventstore.store true " + first->PrivateUniqueID->value + " " +
                                    second->PrivateUniqueID->value}));
}

TEST_F(APITest, ApplyEndsTheScopeBeforeTheChildContextWhateverTheFunctionDoes) {
  const base::Error failed = base::New("function failed");
  std::vector<std::string> order;
  base::Context child;
  auto body = [&](const base::Context& c, ScopedAPI& s) {
    child = c;
    s.Client.scope->scope->DeferUnlock([&] { order.push_back(child.Err() ? "first late" : "first"); });
    s.Client.scope->scope->DeferUnlock([&] { order.push_back(child.Err() ? "second late" : "second"); });
    // A read-only application inside releases at its own end.
    EXPECT_FALSE(s.ApplyImpotently(c, nullptr, nullptr, [&](const base::Context&, ScopedImpotentAPI& inner) {
      inner.Client.scope->scope->DeferUnlock([&] { order.push_back("inner"); });
      return base::Error();
    }));
    order.push_back("body");
  };
  EXPECT_EQ(api->Apply(ctx, nullptr, nullptr, [&](const base::Context& c, ScopedAPI& s) {
    body(c, s);
    return failed;
  }), failed);
  EXPECT_EQ(order, (std::vector<std::string>{"inner", "body", "first", "second"}));
  EXPECT_TRUE(child.Err());
  EXPECT_FALSE(ctx.Err());

  order.clear();
  EXPECT_THROW(api->Apply(ctx, nullptr, nullptr,
                          [&](const base::Context& c, ScopedAPI& s) -> base::Error {
                            body(c, s);
                            throw std::runtime_error("thrown");
                          }),
               std::runtime_error);
  EXPECT_EQ(order, (std::vector<std::string>{"inner", "body", "first", "second"}));
  EXPECT_TRUE(child.Err());
}

TEST_F(APITest, ScopedRequestsPutsTheAPIIntoTheRequestContext) {
  std::shared_ptr<API> seen;
  base::http::Handler next = [&](base::http::ResponseWriter&, base::http::Request& r) {
    seen = rt::APIFromContext<API>(r.Context());
  };
  base::http::Request r = base::http::NewTestRequest("GET", "/x", "").value();
  base::http::ResponseRecorder w;
  api->ScopedRequests()(next)(w, r);
  EXPECT_EQ(seen, api);
}

TEST_F(APITest, TheHistoryIsAViewOfTheCallOrNothing) {
  const base::Error lost = base::New("unknown event id: \"e\"");
  auto history = std::make_shared<inmemory::EventHistory>();
  history->PrivateEventID = UniqueID("e");
  history->PrivatePerformCount = 2;
  struct nilHistory final : inmemory::EventHistory {
    bool IsNil_() const override { return true; }
  };
  struct Case {
    std::shared_ptr<EventHistory> record;
    base::Error err;
    bool view;
  };
  const std::vector<Case> cases = {
      {nullptr, lost, false},
      {std::make_shared<nilHistory>(), lost, false},
      {history, {}, true},
      {history, lost, true},
  };
  for (const Case& c : cases) {
    fakes.eventStore->history = {c.record, c.err};
    ASSERT_FALSE(apply([&](ScopedAPI& s) {
      auto got = s.EventStore.History(UniqueID("e"));
      EXPECT_EQ(got.err, c.err);
      EXPECT_EQ(got.view != nullptr, c.view);
      if (got.view) {
        EXPECT_EQ(got.view->PerformCount().value, 2);
        EXPECT_EQ(got.view->LinkOrigin(), "eventstore.history");
        EXPECT_EQ(got.view->LinkPrefix(), "");
        EXPECT_EQ(got.view->scope, s.EventStore.scope);
      }
      return base::Error();
    }));
  }
}

TEST_F(APITest, TheSourceOptionsReleaseRunsOnceWhenTheScopeEnds) {
  int released = 0;
  fakes.listen->options = {nullptr, [&] { ++released; }, {}};
  ASSERT_FALSE(apply([&](ScopedAPI& s) {
    auto got = s.Listen.SourceOptions();
    EXPECT_EQ(got.view, nullptr);
    EXPECT_FALSE(got.err);
    EXPECT_EQ(released, 0);
    return base::Error();
  }));
  EXPECT_EQ(released, 1);

  const base::Error stale = base::New("stale");
  fakes.listen->options = {std::make_shared<privateURLOptions>(), [&] { ++released; }, stale};
  ASSERT_FALSE(api->ApplyImpotently(ctx, nullptr, nullptr, [&](const base::Context&, ScopedImpotentAPI& s) {
    auto got = s.Listen.SourceOptions();
    EXPECT_EQ(got.err, stale);
    EXPECT_TRUE(got.view && got.view->LinkOrigin() == "listen.sourceoptions");
    return base::Error();
  }));
  EXPECT_EQ(released, 2);
}

TEST_F(APITest, ListsLinkToTheirRouteAndRefuseForeignElements) {
  struct Case {
    std::string route;
    std::string iface;  // "": texts, handed on as they are
    std::function<frame::ListResult(ScopedImpotentAPI&)> query;
  };
  const std::vector<Case> cases = {
      {"client.ethernetaddresses", "", [](ScopedImpotentAPI& s) { return s.Client.EthernetAddresses(); }},
      {"log.recent", "LogMessage", [](ScopedImpotentAPI& s) { return s.Log.Recent(); }},
      {"power.sources", "PowerSource", [](ScopedImpotentAPI& s) { return s.Power.Sources(); }},
      {"domainstore.domains", "Domain", [](ScopedImpotentAPI& s) { return s.DomainStore.Domains(); }},
      {"authorisation.rights", "AuthorisationRight", [](ScopedImpotentAPI& s) { return s.Authorisation.Rights(); }},
      {"eventstore.events", "Event", [](ScopedImpotentAPI& s) { return s.EventStore.Events(); }},
      {"scheduler.pending", "QueuedTrigger", [](ScopedImpotentAPI& s) { return s.Scheduler.Pending(); }},
      {"scheduler.active", "ActiveEvent", [](ScopedImpotentAPI& s) { return s.Scheduler.Active(); }},
      {"scheduler.assistants", "Assistant", [](ScopedImpotentAPI& s) { return s.Scheduler.Assistants(); }},
      {"ondemand.available", "Event", [](ScopedImpotentAPI& s) { return s.OnDemand.Available(); }},
      {"notifications.current", "QueuedTrigger", [](ScopedImpotentAPI& s) { return s.Notifications.Current(); }},
      {"notifications.warning", "QueuedWarning", [](ScopedImpotentAPI& s) { return s.Notifications.Warning(); }},
      {"listen.sockets", "Socket", [](ScopedImpotentAPI& s) { return s.Listen.Sockets(); }},
      {"listen.sources", "Source", [](ScopedImpotentAPI& s) { return s.Listen.Sources(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    std::string key = c.route;
    std::erase(key, '.');
    auto annotator = std::make_shared<tableAnnotator>(std::vector<std::string>{key});
    frame::Collected collected{over({std::string("en0"), int64_t{7}}), {}};
    for (auto* f : std::initializer_list<frame::Collected*>{&fakes.client->collected, &fakes.log->collected,
                                                              &fakes.power->collected, &fakes.domainStore->collected,
                                                              &fakes.authorisation->collected, &fakes.eventStore->collected,
                                                              &fakes.scheduler->collected, &fakes.onDemand->collected,
                                                              &fakes.notifications->collected, &fakes.listen->collected}) {
      *f = collected;
    }
    ASSERT_FALSE(api->ApplyImpotently(ctx, annotator, nullptr, [&](const base::Context&, ScopedImpotentAPI& s) {
      frame::ListResult got = c.query(s);
      EXPECT_FALSE(got.err);
      if (!got.list) return base::New("no list");
      EXPECT_EQ(got.list->LinkOrigin(), c.route);
      EXPECT_EQ(got.list->LinkPrefix(), "");
      EXPECT_EQ(annotator->asked, std::vector<std::string>{key});
      auto first = got.list->Next();
      if (c.iface.empty()) {
        EXPECT_TRUE(first.has_value() && first->To<std::string>() == "en0");
      } else {
        EXPECT_FALSE(first.has_value());
        if (!first) {
          EXPECT_EQ(first.error().Message(), "must implement " + c.iface + ": string");
          EXPECT_EQ(rt::HTTPStatusCode(first.error()), 501);
        }
      }
      return base::Error();
    }));
  }
}

TEST_F(APITest, ListsCloseInQueryOrderWhenTheScopeEnds) {
  std::vector<std::string> closed;
  fakes.eventStore->collected = {over({}, [&] { return closed.push_back("events"), base::Error(); }), {}};
  const base::Error partial = base::New("partial");
  fakes.scheduler->collected = {over({}, [&] { return closed.push_back("pending"), base::Error(); }), partial};
  ASSERT_FALSE(api->ApplyImpotently(ctx, nullptr, nullptr, [&](const base::Context&, ScopedImpotentAPI& s) {
    EXPECT_TRUE(s.EventStore.Events().list);
    frame::ListResult pending = s.Scheduler.Pending();
    EXPECT_TRUE(pending.list);
    EXPECT_EQ(pending.err, partial);  // the error does not suppress the list
    EXPECT_TRUE(closed.empty());
    return base::Error();
  }));
  EXPECT_EQ(closed, (std::vector<std::string>{"events", "pending"}));
}

TEST_F(APITest, WithoutAnnotatorListsAreMadeAndAnnotationsFail) {
  fakes.domainStore->collected = {over({}), {}};
  ASSERT_FALSE(api->ApplyImpotently(ctx, nullptr, nullptr, [&](const base::Context&, ScopedImpotentAPI& s) {
    EXPECT_TRUE(s.DomainStore.Domains().list);
    for (const auto& got : {s.Client.Annotations(), s.TimeZone.Annotations(), s.Log.Annotations(), s.Power.Annotations(),
                            s.DomainStore.Annotations(), s.Authorisation.Annotations(), s.Audio.Annotations(),
                            s.SoftwareUpdate.Annotations(), s.EventStore.Annotations(), s.Scheduler.Annotations(),
                            s.OnDemand.Annotations(), s.Notifications.Annotations(), s.Build.Annotations(),
                            s.Listen.Annotations()}) {
      EXPECT_EQ(got.annotator, nullptr);
      EXPECT_EQ(got.err.Message(), "scope missing annotations");
    }
    return base::Error();
  }));
}

}  // namespace
}  // namespace specification
