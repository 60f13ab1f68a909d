// The schedule's facades over an engine on a fake clock (with the platform
// stand-in), served over loopback TLS the way the hub serves them, behind
// the daemon's sentry, with curl as the client. The table is mounted on a
// socket set of its own too, as the hub's sockets serve it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/astronomic.h"
#include "api/audio.h"
#include "api/authorisation.h"
#include "api/build.h"
#include "api/client.h"
#include "api/defaults/defaults.h"
#include "api/domainstore.h"
#include "api/eventstore.h"
#include "api/listen.h"
#include "api/log.h"
#include "api/notifications.h"
#include "api/ondemand.h"
#include "api/power.h"
#include "api/scheduler.h"
#include "api/softwareupdate.h"
#include "api/timezone.h"
#include "api/variabletrigger.h"
#include "astronomic/astronomic.h"
#include "authentication/privileged.h"
#include "authentication/sentry.h"
#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "base/http/recorder.h"
#include "base/json/json.h"
#include "broadcast/recorder_testing.h"
#include "client/schedule_testing.h"
#include "enginetest/harness.h"
#include "logging/logging.h"
#include "notification/notification.h"
#include "sources/fetch.h"
#include "sources/sources.h"
#include "softwareupdate/feed_testing.h"
#include "common/webform/form.h"
#include "specification/api/fakes_testing.h"
#include "specification/api/web.h"
#include "specification/inmemory/records.h"

namespace client {
namespace {

using testing::Answer;
using testing::Request;
using testing::ScheduleMount;
using ::specification::TriggerType;
using ::specification::UniqueID;

// The engine's clock starts where the notary's stands (its certificates
// must be valid on it), to the second, in Berlin.
base::Time startOf(const base::Time& now) {
  // Dates travel as RFC 3339 text with whole seconds, so a fraction left in the start time would
  // be lost when an event is stored, and its trigger would no longer fall exactly where the tests
  // advance the clock. The value() call has no fallback for missing zone data.
  return now.Truncate(base::Second).In(base::LoadLocation("Europe/Berlin").value());
}

// Expected and sent dates both pass through here and are then compared as text. Two equal instants
// in different zones print differently, so the values must stay in the zone of T0_.
std::string rfc3339(const base::Time& t) { return t.Format(base::kRFC3339); }

// The text that follows the first head in a body up to the next quote
// ("" when head is not there): textAfter(body, R"("uniqueID":")").
std::string textAfter(const std::string& body, const std::string& head) {
  // With a body of {"uniqueID":"s1","url":...} and the head "uniqueID":" the position moves past
  // the head, the next quote is two characters on, and the result is s1.
  size_t at = body.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  // Without a closing quote the length wraps to a huge number, which substr cuts down to the rest
  // of the body. An escaped quote inside the value ends the text early, so use this for plain
  // values.
  return body.substr(at, body.find('"', at) - at);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after the last hit, not after its end, so overlapping hits
  // count too: "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A port nothing listens on right now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the kernel to pick a free one; getsockname
  // then tells which one it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // If either call fails the port stays 0, which the caller has to check for before using it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// What a route answers when it succeeds and has no value to give, including an optional value that
// is absent. The newline belongs to the body and takes part in the comparison.
const Answer kOK{200, "{}\n"};

// Members are built in declaration order and destroyed in reverse, and several take references to
// earlier ones: the harness needs T0_, the fetcher needs the harness, the sentry and the mount
// need rights_. Objects that need the running engine are left null here and made in SetUp, then
// dropped in TearDown while the engine is still there. Keep that order when adding a member.
class ScheduleFacades : public ::testing::Test, public authentication::testing::Services {
 protected:
  void SetUp() override {
    network::servers::SetStopTimeout(500 * base::Millisecond);
    // The certificate's account is checked through the stand-in's PAM, on
    // the machine the engine runs on.
    for (const char* f : {"pam.d", "pam-check", "accounts.json"}) {
      // The old copy goes first because a filesystem copy without an overwrite option fails on
      // files that exist; removing a path that is absent is no error. Links are copied as links,
      // not as the files they point to.
      std::filesystem::remove_all(h_.Folder() + "/" + f);
      std::filesystem::copy(machine.File(f), h_.Folder() + "/" + f,
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
    // A base::Error is true when it holds a failure, so ASSERT_FALSE here means "no error". A
    // fatal failure in SetUp skips the test body but still runs TearDown, which therefore has to
    // cope with members that are still null.
    ASSERT_FALSE(api::defaults::SetDynamicDefaults());
    engine::Engine& e = h_.Engine();
    pending_ = std::make_unique<api::VariableTrigger>(logger.WithGroup("schedulerpending"), h_.Broadcast(),
                                                      "scheduler.pending", *e.TriggerAssistant);
    // The notification tracker as the hub makes it, following the same
    // controllers.
    trackerScheduler_ = notification::FromScheduler(*e.Scheduler);
    tracker_ = std::make_unique<notification::Notification>(
        h_.Broadcast(), logger.WithGroup("notification"), notification::kDefaultNotifyPeriod,
        notification::kDefaultPostponePeriod, *e.Timer, *e.TriggerAssistant, *trackerScheduler_);
    // Both the pending list and the tracker follow these two trigger types. That is why one stored
    // "once" event raises the timer count by two in the event test: one timer for the trigger, one
    // for the tracker.
    for (TriggerType type : {TriggerType::kOnce, TriggerType::kUserSessionTime}) {
      ASSERT_FALSE(pending_->AddTrigger(*e.Triggers->Controller(type)));
      ASSERT_FALSE(tracker_->AddTrigger(e.Triggers->Controller(type)));
    }
    // The recorder notes posts by sender and name, so the tracker's periods and the warnings'
    // period need a registration each. A name that is not listed here will not show up in
    // posted().
    posts_->Observe(tracker_->Identity(), {"notifications.notifyperiod", "notifications.postponeperiod"});
    posts_->Observe(e.Warnings->Identity(), {std::string(notification::kNotificationWarningPeriod)});
    sources_ = sources::New(h_.Broadcast(), *e.Timer, *e.Domains, fetch_, logger.WithGroup("sources"));

    // The update service as the hub makes it, reading its feed from the
    // loopback host.
    ::setenv("kivo_update", feed_.URL("/feed").c_str(), 1);
    su_.broadcast = &h_.Broadcast();
    su_.log = logger.WithGroup("softwareupdate");
    su_.timer = &h_.Timer();
    su_.userAgent = "kivo.tarnwick/1.0 (test)";
    su_.revision = "1.0";
    su_.os = "12.6";
    // Update runs outlive the request that starts them, so they get a context derived from the
    // background one instead of the request's. It carries the harness's clock, which keeps the
    // runs on fake time.
    su_.background = base::WithClock(base::Background(), h_.Context().ClockPtr());
    su_.settings.caFile = feed_.CAFile();

    // Kept as a member besides being handed to the API, because tests replace its interfaces and
    // hostname functions on the very object the routes use.
    client_ = std::make_shared<api::Client>();
    auto made = ::specification::NewAPIWithSentry(
        sentry_, client_, std::make_shared<api::TimeZone>(), std::make_shared<api::Log>(*logService_),
        std::make_shared<api::Power>(*e.PowerSourceBridge), std::make_shared<api::DomainStore>(*e.Domains),
        std::make_shared<api::Authorisation>(rights_), std::make_shared<api::Astronomic>(),
        std::make_shared<api::Audio>(), std::make_shared<api::SoftwareUpdate>(su_),
        std::make_shared<api::EventStore>(*e.Events, *e.History),
        std::make_shared<api::Scheduler>(*e.Scheduler, *e.Assistants, *pending_),
        std::make_shared<api::OnDemand>(*e.OnDemand), std::make_shared<api::Notifications>(*tracker_, *e.Warnings),
        std::make_shared<api::Build>("5.16.2", "20261016.134205",
                                     [this](const base::Context&) {
                                       // The counter is atomic since the request is handled away
                                       // from the test's own thread, which reads it. The empty
                                       // error returned next reports success, so the route answers
                                       // kOK without restarting anything.
                                       ++restarts_;
                                       return base::Error();
                                     }),
        std::make_shared<api::Listen>(*sockets_, *sources_));
    // This result reads the other way round from a base::Error: it is true when the API was made,
    // and error() may be used only when it is false.
    ASSERT_TRUE(made) << made.error().Message();
    base::Error served = mount_.Serve(h_.Context(), *made, h_.Loop());
    ASSERT_FALSE(served) << served.Message();
    // The socket set serves the same handlers (on the loop): it has no
    // default rights, as the hub's.
    ASSERT_FALSE(api::Mount(*mount_.table, "/api/", logger, [this](std::string_view pattern, base::http::Handler h) {
      sockets_->Handle(pattern, std::move(h));
    }));
    // Settled before the test body starts, so that a baseline such as the timer count is taken
    // from an engine that has finished its start-up work.
    h_.Settle();
  }
  void TearDown() override {
    // Both ways into the table, the mount and the socket set, are closed before the objects behind
    // the facades go. In the other order a late request could reach a tracker or a source list
    // that no longer exists.
    mount_.Stop();
    sockets_.reset();
    // Observations change on the loop only.
    h_.OnLoop([&] {
      // The recorder observes the tracker's identity, so it is dropped before the tracker. If
      // SetUp ended early some of these are still null, and resetting a null pointer does nothing.
      pending_.reset();
      posts_.reset();
      tracker_.reset();
      sources_.reset();
    });
    // A test that fails while the feed is held would leave an update run waiting for its answer;
    // releasing it here lets that run end.
    feed_.Release();
    ::unsetenv("kivo_update");
  }

  // The tracker's and the warnings' posts, read on the loop.
  std::vector<std::string> posted() {
    // The lambda fills a local by reference, which relies on OnLoop returning after the lambda has
    // run. Clearing in the same turn of the loop means no post can slip in between the read and
    // the clear, so each call gives the names posted since the previous one.
    std::vector<std::string> names;
    h_.OnLoop([&] {
      names = posts_->Names();
      posts_->Clear();
    });
    return names;
  }

  // Sent without the administrator flag, so it stands for an ordinary local caller and shows which
  // routes are open to anyone.
  Answer curl(const std::string& path, Request req = {}) { return mount_.curl(path, std::move(req)); }
  // As an administrator, with a body.
  Answer admin(const std::string& path, std::string body = "") {
    // The last argument marks the administrator. An empty body is meaningful: the operation then
    // takes its defaults, as setenabled turning the scheduler on shows.
    return mount_.curl(path, Request("POST", {}, std::move(body), true));
  }
  // Reads the first attribute of the timer's log value, which has to be the number of timers.
  // Reordering that log value would change what the event test compares.
  int64_t timers() { return h_.Timer().LogValue().group().at(0).value.int_value(); }
  std::vector<standin::JournalEntry> effects(std::string_view effect) {
    std::vector<standin::JournalEntry> out;
    auto journal = h_.Journal();
    // The journal is read afresh on each call and not cleared, so the result covers the whole test
    // so far, in order. Callers look at the size or at the last entries. An unreadable journal
    // fails the test and yields an empty list.
    EXPECT_TRUE(journal);
    for (auto& entry : journal.value_or(std::vector<standin::JournalEntry>{})) {
      if (entry.effect == effect) out.push_back(std::move(entry));
    }
    return out;
  }

  // The clock comes from the Services base class, which is constructed before the members, so it
  // can be used in this initialiser.
  const base::Time T0_ = startOf(clock->Now());
  enginetest::Harness h_{T0_};
  softwareupdate::testing::FeedServer feed_;
  softwareupdate::SoftwareUpdate su_;
  std::unique_ptr<logging::Logger> logService_ = logging::New(ctx, *bc, logger, nullptr, {});
  authorisation::Authorisation rights_{*bc, logger};
  std::unique_ptr<api::VariableTrigger> pending_;
  std::unique_ptr<notification::TriggerScheduler> trackerScheduler_;
  std::unique_ptr<notification::Notification> tracker_;
  sources::Fetch fetch_{h_.Broadcast(), logger.WithGroup("fetch"), "kivo.tarnwick/1.0 (test)"};
  std::unique_ptr<sources::Sources> sources_;
  std::unique_ptr<network::servers::Servers> sockets_ =
      network::servers::New(*bc, keeper, "listen.sockets", logger.WithGroup("sockets"));
  // The sentry shares rights_ with the authorisation facade, so a rule applied through the API
  // governs the requests that follow.
  std::shared_ptr<authentication::Sentry> sentry_ =
      std::make_shared<authentication::Sentry>(logger.WithGroup("sentry"), auth, rights_, std::set<std::string>{});
  std::shared_ptr<api::Client> client_;
  std::atomic<int> restarts_{0};
  std::unique_ptr<broadcast::testing::Recorder> posts_ = std::make_unique<broadcast::testing::Recorder>(h_.Broadcast());
  // Declared last, hence destroyed first, while the services and rights it refers to still exist.
  ScheduleMount mount_{*this, rights_};
};

// The steps depend on their order: the volume journal keeps growing, and the rule applied to
// build.version near the end shuts out the plain caller who read the version earlier.
TEST_F(ScheduleFacades, HostZoneAudioBuildRightsAndTheSun) {
#if defined(__x86_64__)
  // The architecture is part of the expected text, so the check is compiled for x86-64 alone.
  EXPECT_EQ(curl("/api/client/machinemodel"), (Answer{200, "{\"machineModel\":\"linux/amd64\"}\n"}));
#endif
  auto uname = base::exec::Command("/usr/bin/uname", {"-n"}).Output();
  ASSERT_TRUE(uname);
  // The command's output ends in a newline, which is cut off here because the route reports the
  // bare name.
  EXPECT_EQ(curl("/api/client/localhostname"),
            (Answer{200, "{\"localHostName\":\"" + uname->substr(0, uname->find('\n')) + "\"}\n"}));
  // The length is given because the fifth byte is zero; built from the literal alone the string
  // would stop after four bytes.
  const std::string mac("\x02\x42\xAC\x11\x00\x02", 6);
  // Three cases: no interface at all, one whose address is all zeros and is left out, and two with
  // the same address, which are both listed. The single-address route gives the first usable one,
  // or an empty string.
  for (auto [links, first, all] : std::vector<std::tuple<std::vector<std::string>, std::string, std::string>>{
           {{}, "", "[]"},
           {{std::string(6, '\0')}, "", "[]"},
           {{std::string(6, '\0'), mac, mac}, "02:42:ac:11:00:02", R"(["02:42:ac:11:00:02","02:42:ac:11:00:02"])"}}) {
    // The function is swapped on the loop because requests call it there. The inner lambda keeps
    // its own copy of the links, since the facade holds on to it after this pass of the test loop
    // has ended.
    h_.OnLoop([&, links = links] {
      client_->interfaces = [links] {
        std::vector<base::Interface> out;
        for (const std::string& l : links) {
          base::Interface i;
          i.HardwareAddr = l;
          out.push_back(std::move(i));
        }
        return base::Result<std::vector<base::Interface>>(out);
      };
    });
    EXPECT_EQ(curl("/api/client/ethernetaddress"), (Answer{200, "{\"ethernetAddress\":\"" + first + "\"}\n"}));
    EXPECT_EQ(curl("/api/client/ethernetaddresses"), (Answer{200, "{\"ethernetAddresses\":" + all + "}\n"}));
  }
  // The zone of the engine's present (CET or CEST, by season).
  EXPECT_EQ(curl("/api/timezone/name"), (Answer{200, "{\"name\":\"" + T0_.ZoneName() + "\"}\n"}));
  EXPECT_EQ(curl("/api/timezone/utcoffset"),
            (Answer{200, base::Sprintf("{\"utcOffset\":%d}\n", T0_.ZoneOffset())}));

  // Audio: a level is written as its fraction, reads back as itself, and
  // out-of-range levels are refused before the facade.
  EXPECT_EQ(curl("/api/audio/setvolume", Request("POST", {}, R"({"level":50})")), kOK);
  auto volumes = effects("volume");
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].detail, (std::map<std::string, std::string>{{"device", "output"}, {"value", "0.5"}}));
  // Every level, through the stand-in's text form and back.
  api::Audio audio;
  // An ASSERT inside a lambda leaves the lambda, not the test, so a bad level ends this sweep and
  // the later checks still run. Exact levels are worth sweeping because 0.29 * 100 is slightly
  // below 29 in floating point, and plain truncation would read it back as 28.
  h_.OnLoop([&] {
    for (int64_t level = 0; level <= 100; ++level) {
      ASSERT_FALSE(audio.SetVolume(h_.Context(), level));
      ASSERT_EQ(audio.Volume(h_.Context()).value, ::specification::AudioVolume(level));
    }
  });
  // A level set from outside need not be a whole percent. 0.339 reads as 33, where rounding to the
  // nearest would also give 33.9 a 34, so reading goes down except where a whole level is merely
  // missed by floating-point error.
  ASSERT_FALSE(base::exec::Command(QK_PLATFORM_MACHINE, {"volume", h_.Folder(), "output", "0.339"}).Run());
  EXPECT_EQ(curl("/api/audio/volume"), (Answer{200, "{\"volume\":33}\n"}));
  EXPECT_EQ(curl("/api/audio/setvolume", Request("POST", {}, R"({"level":150})")),
            (Answer{400, "set volume: maximum constraint (150<100)\n"}));
  // No body, so the default level of 20 applies, written as 0.2. The device recorded is
  // "system-output", which tells this route apart from setvolume and its "output".
  EXPECT_EQ(curl("/api/audio/setsystemmastervolume", Request("GET")), kOK);
  volumes = effects("volume");
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes.back().detail,
            (std::map<std::string, std::string>{{"device", "system-output"}, {"value", "0.2"}}));
  EXPECT_EQ(curl("/api/audio/systemmastervolume"), (Answer{200, "{\"systemMasterVolume\":20}\n"}));
  // Past the validation (a caller of the facade itself), levels are clamped.
  h_.OnLoop([&] {
    EXPECT_FALSE(audio.SetVolume(h_.Context(), 150));
    EXPECT_FALSE(audio.SetVolume(h_.Context(), -10));
  });
  volumes = effects("volume");
  ASSERT_GE(volumes.size(), 2u);
  // The journal keeps the order of the calls, so the last entry but one belongs to 150, clamped to
  // 1, and the last to -10, clamped to 0.
  EXPECT_EQ(volumes[volumes.size() - 2].detail.at("value"), "1");
  EXPECT_EQ(volumes.back().detail.at("value"), "0");

  // Build, domains, rights.
  EXPECT_EQ(admin("/api/build/restart"), kOK);
  EXPECT_EQ(restarts_.load(), 1);
  EXPECT_EQ(curl("/api/build/version"), (Answer{200, "{\"version\":\"5.16.2\"}\n"}));
  Answer domains = curl("/api/domainstore/domains");
  EXPECT_EQ(domains.status, 200);
  // The two presence checks are needed before the order is compared: a missing ".host" gives npos,
  // the largest value, and the less-than check alone would pass.
  size_t engine = domains.body.find("\".engine\""), host = domains.body.find("\".host\"");
  EXPECT_NE(engine, std::string::npos) << domains.body;
  EXPECT_NE(host, std::string::npos) << domains.body;
  EXPECT_LT(engine, host);
  // Raises build.version from its universal default to administrator. The same plain request that
  // was answered 200 above is refused with 403 below, which shows the rule takes effect at once.
  EXPECT_EQ(admin("/api/authorisation/applyright", R"({"signature":"build.version","rule":"administrator"})"), kOK);
  Answer rights = curl("/api/authorisation/rights");
  EXPECT_NE(rights.body.find(R"({"signature":"build.version","rule":"administrator","defaultRule":"universal"})"),
            std::string::npos)
      << rights.body;
  EXPECT_EQ(curl("/api/build/version").status, 403);
  EXPECT_EQ(admin("/api/authorisation/applyright", R"({"signature":"nope"})"),
            (Answer{400, "unknown signature \"nope\"\n"}));

  // The sun: the next sunrise at the default place after the request's
  // time, or after the date given.
  const double lat = 51.476853, lon = -0.0005;
  // The clock has not moved in this test, so the request's time is still T0_ and the expected
  // sunrise can be worked out from it.
  base::Time sunrise = astronomic::NextTime(h_.Context(), astronomic::Event::kSunrise, T0_, 0, lat, lon).value();
  EXPECT_EQ(curl("/api/astronomic/sunobservation", Request("GET")),
            (Answer{200, "{\"date\":\"" + rfc3339(sunrise) + "\"}\n"}));
  // One minute past the sunrise makes the following one the next in line. The check for a gap of
  // more than 23 hours guards against both calls giving the same sunrise, which the comparison
  // after it would not notice.
  base::Time later = sunrise.Add(base::Minute);
  base::Time tomorrow = astronomic::NextTime(h_.Context(), astronomic::Event::kSunrise, later, 0, lat, lon).value();
  EXPECT_GT(tomorrow.Sub(sunrise), 23 * base::Hour);
  EXPECT_EQ(curl("/api/astronomic/sunobservation", Request("POST", {}, "{\"date\":\"" + rfc3339(later) + "\"}")),
            (Answer{200, "{\"date\":\"" + rfc3339(tomorrow) + "\"}\n"}));
}

TEST_F(ScheduleFacades, WithoutRestartFunction) {
  // A second table whose build facade has no restart function.
  authorisation::Authorisation rights{*bc, logger};
  ::specification::fakes::Fakes fakes;
  // The fake is cleared because the real build facade takes its place in the argument list, made
  // with a null restart function. The request must then be answered with an error instead of
  // calling that function.
  fakes.build = nullptr;
  auto made = ::specification::NewAPIWithSentry(
      std::make_shared<authentication::Sentry>(logger, auth, rights, std::set<std::string>{}), fakes.client,
      fakes.timeZone, fakes.log, fakes.power, fakes.domainStore, fakes.authorisation, fakes.astronomic, fakes.audio,
      fakes.softwareUpdate, fakes.eventStore, fakes.scheduler, fakes.onDemand, fakes.notifications,
      std::make_shared<api::Build>("1", "2", nullptr), fakes.listen);
  ASSERT_TRUE(made);
  ScheduleMount second(*this, rights);
  ASSERT_FALSE(second.Serve(h_.Context(), *made, h_.Loop(), "requests.second"));
  EXPECT_EQ(second.curl("/api/build/restart", Request("POST", {}, "", true)), (Answer{400, "missing-restart\n"}));
  // Stopped by hand while the local rights and fakes are still in scope, as the second table uses
  // them.
  second.Stop();
}

TEST_F(ScheduleFacades, EventsFromStoreToActionToRemoval) {
  // The event ID is fixed and the date varies, so storing the result again replaces the same event
  // instead of adding another.
  auto e1 = [](const base::Time& at) {
    return R"({"events":[{"uniqueID":"e1","name":"e1","triggers":[{"type":"once","date":")" + rfc3339(at) +
           R"("}],"criteria":{"conditions":[]},"actions":[{"type":"audio volume","level":50,"audioDevice":"default output"}]}]})";
  };
  // Taken before anything is stored. The count must rise by two with the event and come back to
  // this value after its removal, which shows that no timer is left behind.
  const int64_t idle = timers();
  EXPECT_EQ(admin("/api/eventstore/store", e1(T0_.Add(base::Hour))), kOK);
  h_.Settle();
  EXPECT_EQ(timers(), idle + 2) << "the trigger's and the notification tracker's";
  Answer pending = curl("/api/scheduler/pending");
  EXPECT_NE(pending.body.find(rfc3339(T0_.Add(base::Hour))), std::string::npos) << pending.body;
  EXPECT_NE(pending.body.find("\"e1\""), std::string::npos) << pending.body;
  EXPECT_NE(curl("/api/eventstore/events").body.find("\"uniqueID\":\"e1\""), std::string::npos);
  // An event that has not fired has a history with its ID alone; the trigger and perform counts
  // appear once it has run, as checked further down.
  EXPECT_EQ(admin("/api/eventstore/history", R"({"uniqueID":"e1"})"),
            (Answer{200, "{\"eventHistory\":{\"eventID\":\"e1\"}}\n"}));

  // Stored again for later: the trigger moves.
  EXPECT_EQ(admin("/api/eventstore/store", e1(T0_.Add(2 * base::Hour))), kOK);
  h_.Settle();
  pending = curl("/api/scheduler/pending");
  EXPECT_NE(pending.body.find(rfc3339(T0_.Add(2 * base::Hour))), std::string::npos) << pending.body;
  EXPECT_EQ(pending.body.find(rfc3339(T0_.Add(base::Hour))), std::string::npos) << pending.body;

  // Adjusted, then every adjustment reset.
  std::string trigger;
  // Looked up after the second store, so that it names the trigger now in force. If there is none,
  // the ID stays empty and the adjustment below fails the test.
  h_.OnLoop([&] { trigger = h_.Engine().Triggers->TriggerIDWithEventID(UniqueID("e1"), 0).value_or(UniqueID()).value; });
  EXPECT_EQ(admin("/api/scheduler/adjust",
                  R"({"triggerID":")" + trigger + R"(","date":")" + rfc3339(T0_.Add(3 * base::Hour)) + "\"}"),
            kOK);
  EXPECT_NE(curl("/api/scheduler/pending").body.find(rfc3339(T0_.Add(3 * base::Hour))), std::string::npos);
  // An empty object names no trigger, so all adjustments are dropped and the date goes from three
  // hours back to the stored two.
  EXPECT_EQ(admin("/api/scheduler/reset", "{}"), kOK);
  EXPECT_NE(curl("/api/scheduler/pending").body.find(rfc3339(T0_.Add(2 * base::Hour))), std::string::npos);

  // Two hours reach the stored date exactly. Had the reset not taken hold, the trigger would still
  // stand at three hours and no volume entry would be there yet.
  h_.Advance(2 * base::Hour);
  auto volumes = effects("volume");
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].detail.at("device"), "output");
  EXPECT_EQ(volumes[0].detail.at("value"), "0.5");
  Answer history = admin("/api/eventstore/history", R"({"uniqueID":"e1"})");
  EXPECT_NE(history.body.find("\"triggerCount\":1"), std::string::npos) << history.body;
  EXPECT_NE(history.body.find("\"performCount\":1"), std::string::npos) << history.body;

  EXPECT_EQ(admin("/api/eventstore/remove", R"({"uniqueID":"e1"})"), kOK);
  h_.Settle();
  EXPECT_EQ(curl("/api/eventstore/events"), (Answer{200, "{\"events\":[]}\n"}));
  EXPECT_EQ(admin("/api/eventstore/history", R"({"uniqueID":"e1"})"), (Answer{400, "unknown event id: \"e1\"\n"}));
  EXPECT_EQ(timers(), idle);

  // Replacing with nothing empties ".host"; an ".engine" event's history
  // is served, and removing it through the API changes nothing.
  EXPECT_EQ(admin("/api/eventstore/store", e1(T0_.Add(5 * base::Hour))), kOK);
  // Placed in the engine's domain directly, since what is stored through the API goes to ".host".
  // The clock already stands two hours on, so the event stored just before, at five hours, is
  // still three hours away and cannot fire meanwhile.
  h_.OnLoop([&] {
    auto held = std::make_shared<::specification::inmemory::Event>();
    ASSERT_FALSE(base::json::Unmarshal(
        R"({"uniqueID":"c1","name":"c1","triggers":[],"criteria":{"conditions":[]},"actions":[]})", *held));
    ASSERT_FALSE(h_.Engine().Events->Set(UniqueID(events::domains::kEngineDomainID), held));
  });
  EXPECT_EQ(admin("/api/eventstore/store", R"({"events":[],"replaceExisting":true})"), kOK);
  Answer left = curl("/api/eventstore/events");
  EXPECT_EQ(left.body.find("\"e1\""), std::string::npos) << left.body;
  EXPECT_NE(left.body.find("\"c1\""), std::string::npos) << left.body;
  EXPECT_EQ(admin("/api/eventstore/history", R"({"uniqueID":"c1"})"),
            (Answer{200, "{\"eventHistory\":{\"eventID\":\"c1\"}}\n"}));
  EXPECT_EQ(admin("/api/eventstore/remove", R"({"uniqueID":"c1"})"), kOK);
  EXPECT_NE(curl("/api/eventstore/events").body.find("\"c1\""), std::string::npos);
}

TEST_F(ScheduleFacades, SchedulerSwitchAssistantsAndOnDemand) {
  // A GET with a body works as well as a POST here: the route reads its input from the body
  // whichever of the two is used.
  EXPECT_EQ(mount_.curl("/api/scheduler/setenabled", Request("GET", {}, R"({"enabled":false})", true)), kOK);
  EXPECT_EQ(curl("/api/scheduler/enabled"), (Answer{200, "{\"enabled\":false}\n"}));
  // Without a body the missing field takes its default, which is true, so this switches the
  // scheduler back on.
  EXPECT_EQ(admin("/api/scheduler/setenabled"), kOK);
  EXPECT_EQ(curl("/api/scheduler/enabled"), (Answer{200, "{\"enabled\":true}\n"}));
  EXPECT_EQ(curl("/api/scheduler/assistants"), (Answer{200, "{\"assistants\":[]}\n"}));
  EXPECT_EQ(admin("/api/ondemand/perform", R"({"uniqueID":"x"})"), (Answer{400, "invalid\n"}));
  EXPECT_EQ(curl("/api/scheduler/pending"), (Answer{200, "{\"pending\":[]}\n"}));
}

TEST_F(ScheduleFacades, SoftwareUpdateStartsRunsThatOutliveTheRequest) {
  // A 304 tells the updater that nothing is new. Holding it keeps the run open for as long as the
  // test needs to look at it.
  feed_.Handle("/feed", softwareupdate::testing::FeedServer::Answer(304).Held());
  EXPECT_EQ(curl("/api/softwareupdate/automatic"), (Answer{200, "{\"automatic\":\"off\"}\n"}));
  EXPECT_EQ(curl("/api/softwareupdate/state"), (Answer{200, "{\"state\":\"idle\"}\n"}));
  for (const char* route : {"statemessage", "stateprogress", "lastcheck", "available"}) {
    EXPECT_EQ(curl(std::string("/api/softwareupdate/") + route), kOK) << route;
  }
  EXPECT_EQ(admin("/api/softwareupdate/setautomatic"), kOK);
  EXPECT_EQ(curl("/api/softwareupdate/automatic"), (Answer{200, "{\"automatic\":\"check only\"}\n"}));

  // The feed is held: the request has answered while the run waits for it.
  EXPECT_EQ(admin("/api/softwareupdate/check"), kOK);
  // The run goes on outside the request, so its arrival at the feed has to be waited for. Once the
  // feed has been asked and is still held, the run is certain to be in progress.
  ASSERT_TRUE(platform::testing::Eventually([&] { return !feed_.Requests().empty(); }));
  EXPECT_TRUE(su_.InProgress());
  // A second check during a run is not an error for the caller: the answer is kOK and a single
  // debug record says that a run was already going.
  EXPECT_EQ(admin("/api/softwareupdate/check"), kOK);
  auto already = log->With("already in progress");
  ASSERT_EQ(already.size(), 1u);
  EXPECT_EQ(already[0].level, base::Level::kDebug);
  feed_.Release();
  ASSERT_TRUE(platform::testing::Eventually([&] { return !su_.InProgress(); }));

  // Changed after the run has ended, so the refusals below come from the managed setting and not
  // from a run in progress.
  EXPECT_EQ(admin("/api/softwareupdate/setautomatic", R"({"automatic":"managed"})"), kOK);
  for (const char* route : {"/api/softwareupdate/check", "/api/softwareupdate/install"}) {
    EXPECT_EQ(admin(route), (Answer{400, "updates are externally managed\n"})) << route;
  }
}

}  // namespace
}  // namespace client

namespace client {
namespace {

// Port 0 lets the kernel choose, so the real port has to be read from the listed URL. The ID in
// that listing is then used to change and remove this one socket.
TEST_F(ScheduleFacades, ListenAppliesSocketsThatServeTheTable) {
  const std::string loopback = R"("interface":"127.0.0.1","port":0)";
  EXPECT_EQ(admin("/api/listen/applysocket", "{" + loopback + "}"), kOK);
  Answer listed = admin("/api/listen/sockets");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(count(listed.body, R"("uniqueID":)"), 1u) << listed.body;
  const std::string id = textAfter(listed.body, R"("uniqueID":")");
  ASSERT_EQ(id.size(), 36u) << listed.body;
  // The 36 characters are groups of 8, 4, 4, 4 and 12 with hyphens between them. Index 14 (8 + 1 +
  // 4 + 1) is the first digit of the third group, which holds the version.
  EXPECT_EQ(id[14], '7') << "a version-7 ID: " << id;
  EXPECT_EQ(textAfter(listed.body, R"("protocolFamily":")"), "IPv4");
  const std::string url = textAfter(listed.body, R"("uRLs":[")");
  ASSERT_TRUE(url.starts_with("https://127.0.0.1:")) << listed.body;
  EXPECT_NE(url, "https://127.0.0.1:0");
  // The new socket serves the table after the request that applied it
  // ended; to the sentry a request on 127.0.0.1 is local.
  EXPECT_EQ(mount_.curlAt(url, "/api/build/version", Request("GET")), (Answer{200, "{\"version\":\"5.16.2\"}\n"}));

  // The same settings keep the listener, domains absent or empty alike;
  // another port replaces it.
  const std::string same = R"({"uniqueID":")" + id + "\"," + loopback;
  for (const std::string& body : std::vector<std::string>{same + "}", same + ",\"bonjourDomains\":[]}"}) {
    EXPECT_EQ(admin("/api/listen/applysocket", body), kOK) << body;
    EXPECT_EQ(textAfter(admin("/api/listen/sockets").body, R"("uRLs":[")"), url) << body;
  }
  // A fixed port is needed to force a change: sending 0 again would equal the current setting and
  // keep the old listener.
  const int port = freePort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(admin("/api/listen/applysocket",
                  R"({"uniqueID":")" + id + R"(","interface":"127.0.0.1","port":)" + std::to_string(port) + "}"),
            kOK);
  listed = admin("/api/listen/sockets");
  EXPECT_EQ(count(listed.body, R"("uniqueID":)"), 1u) << listed.body;
  const std::string moved = "https://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(textAfter(listed.body, R"("uRLs":[")"), moved);
  EXPECT_EQ(mount_.curlAt(moved, "/api/build/version", Request("GET")).status, 200);
  // Status 0 means that curl got no HTTP answer at all, as opposed to a refusal by the table.
  EXPECT_EQ(mount_.curlAt(url, "/api/build/version", Request("GET")).status, 0) << "the old port is let go";

  // Refusals, with the services' own texts.
  EXPECT_EQ(admin("/api/listen/applysocket", "{" + loopback + R"(,"options":["x"]})"),
            (Answer{400, "Bad Request\n"}));
  EXPECT_EQ(admin("/api/listen/removesocket", R"({"uniqueID":"z"})"), (Answer{400, "unknown id: \"z\"\n"}));
  EXPECT_EQ(admin("/api/listen/fetchsource", R"({"uniqueID":"y"})"), (Answer{400, "unknown: \"y\"\n"}));

  // Sources and their options.
  EXPECT_EQ(admin("/api/listen/applysource", R"({"uniqueID":"s1","url":"https://127.0.0.1:1/e.plist"})"), kOK);
  Answer sources = admin("/api/listen/sources");
  EXPECT_EQ(textAfter(sources.body, R"("uniqueID":")"), "s1") << sources.body;
  EXPECT_NE(sources.body.find(R"("url":"https://127.0.0.1:1/e.plist")"), std::string::npos) << sources.body;
  EXPECT_EQ(admin("/api/listen/setsourceoptions", R"({"options":{}})"), kOK);
  EXPECT_EQ(admin("/api/listen/sourceoptions"), (Answer{200, "{\"sourceOptions\":{}}\n"}));
  EXPECT_EQ(admin("/api/listen/removesource", R"({"uniqueID":"s1"})"), kOK);
  EXPECT_EQ(admin("/api/listen/sources"), (Answer{200, "{\"sources\":[]}\n"}));

  EXPECT_EQ(admin("/api/listen/removesocket", R"({"uniqueID":")" + id + "\"}"), kOK);
  EXPECT_EQ(admin("/api/listen/sockets"), (Answer{200, "{\"sockets\":[]}\n"}));
  EXPECT_EQ(mount_.curlAt(moved, "/api/build/version", Request("GET")).status, 0);
}

TEST_F(ScheduleFacades, NotificationPeriodsPostOnlyWhatChanged) {
  EXPECT_EQ(curl("/api/notifications/notifyperiod"), (Answer{200, "{\"notifyPeriod\":900}\n"}));
  EXPECT_EQ(curl("/api/notifications/postponeperiod"), (Answer{200, "{\"postponePeriod\":3600}\n"}));
  EXPECT_EQ(curl("/api/notifications/warningperiod"), (Answer{200, "{\"warningPeriod\":3}\n"}));
  // The property list spells its keys with spaces, "notify period", where the JSON has
  // notifyPeriod.
  Answer plist = curl("/api/notifications/notifyperiod", Request("GET", {"Accept: application/x-plist"}));
  EXPECT_EQ(plist.status, 200);
  EXPECT_NE(plist.body.find("<key>notify period</key>"), std::string::npos) << plist.body;

  EXPECT_EQ(admin("/api/notifications/setwarningperiod", R"({"seconds":10})"), kOK);
  EXPECT_EQ(posted(), std::vector<std::string>{"warnings.warningperiod"});
  // The same value again is accepted but changes nothing, so no post follows. posted() emptied the
  // record on the line above, so a repeat would be seen here.
  EXPECT_EQ(admin("/api/notifications/setwarningperiod", R"({"seconds":10})"), kOK);
  EXPECT_EQ(posted(), std::vector<std::string>{});
  EXPECT_EQ(admin("/api/notifications/setwarningperiod", R"({"seconds":61})"),
            (Answer{400, "set warning period: maximum constraint (61<60)\n"}));
  // The refused 61 left the earlier 10 in force.
  EXPECT_EQ(curl("/api/notifications/warningperiod"), (Answer{200, "{\"warningPeriod\":10}\n"}));

  // No body: the default, which is the period in force.
  EXPECT_EQ(admin("/api/notifications/setnotifyperiod"), kOK);
  EXPECT_EQ(curl("/api/notifications/notifyperiod"), (Answer{200, "{\"notifyPeriod\":900}\n"}));
  EXPECT_EQ(posted(), std::vector<std::string>{});
  EXPECT_EQ(admin("/api/notifications/setpostponeperiod", R"({"seconds":600})"), kOK);
  EXPECT_EQ(curl("/api/notifications/postponeperiod"), (Answer{200, "{\"postponePeriod\":600}\n"}));
  EXPECT_EQ(posted(), std::vector<std::string>{"notifications.postponeperiod"});
}

TEST_F(ScheduleFacades, NotifyingTriggersArePostponedAndCancelledByAnyone) {
  // Ten minutes are 600 seconds, inside the notify period of 900, so the trigger counts as
  // notifying without the clock having to move.
  const base::Time due = T0_.Add(10 * base::Minute);
  EXPECT_EQ(admin("/api/eventstore/store",
                  R"({"events":[{"uniqueID":"n1","name":"n1","triggers":[{"type":"once","date":")" + rfc3339(due) +
                      R"(","notifyPostpone":true,"notifyCancel":true}],"criteria":{"conditions":[]},)"
                      R"("actions":[{"type":"audio volume","level":40,"audioDevice":"default output"}]}]})"),
            kOK);
  h_.Settle();
  std::string trigger;
  h_.OnLoop([&] { trigger = h_.Engine().Triggers->TriggerIDWithEventID(UniqueID("n1"), 0).value_or(UniqueID()).value; });
  ASSERT_FALSE(trigger.empty());
  // Inside the notify period (900 s) it is notifying at once, with a window
  // of the postpone period (3600 s) from its date.
  Answer current = curl("/api/notifications/current");
  EXPECT_EQ(textAfter(current.body, R"("triggerID":")"), trigger) << current.body;
  EXPECT_EQ(textAfter(current.body, R"("postponeNotAfter":")"), rfc3339(due.Add(base::Hour))) << current.body;
  EXPECT_NE(current.body.find(R"("canCancel":true)"), std::string::npos) << current.body;

  // By anyone, inside the window (still notifying after it).
  const base::Time later = due.Add(4 * base::Minute);
  EXPECT_EQ(curl("/api/notifications/postpone",
                 Request("POST", {}, R"({"triggerID":")" + trigger + R"(","date":")" + rfc3339(later) + "\"}")),
            kOK);
  h_.Settle();
  EXPECT_NE(curl("/api/scheduler/pending").body.find(rfc3339(later)), std::string::npos);
  // Moved, the trigger is listed under its new ID with its original date.
  current = curl("/api/notifications/current");
  EXPECT_EQ(textAfter(current.body, R"("trigger":{"type":"once","date":")"), rfc3339(later)) << current.body;
  EXPECT_EQ(textAfter(current.body, R"("original":{"type":"once","date":")"), rfc3339(due)) << current.body;
  // Postponing gave the trigger a new ID, so the one looked up before is stale and the cancel
  // below has to use this one.
  trigger = textAfter(current.body, R"("triggerID":")");
  EXPECT_EQ(curl("/api/notifications/postpone",
                 Request("POST", {}, R"({"triggerID":"x","date":")" + rfc3339(later) + "\"}")),
            (Answer{400, "unknown notifying trigger id: x\n"}));
  EXPECT_EQ(curl("/api/notifications/cancel", Request("POST", {}, R"({"triggerID":")" + trigger + "\"}")), kOK);
  h_.Settle();
  EXPECT_EQ(curl("/api/notifications/current"), (Answer{200, "{\"current\":[]}\n"}));
  // Two hours pass both the postponed date at 14 minutes and the end of the window at 70, so a
  // trigger that was still alive would have fired by now.
  h_.Advance(2 * base::Hour);
  EXPECT_TRUE(effects("volume").empty()) << "the cancelled trigger never fired";
}

TEST_F(ScheduleFacades, AWarnActionIsListedUntilItExpires) {
  // The event has no triggers, so the on-demand behaviour is what allows it to be performed. The
  // volume action after the warning shows when the warning lets the next action go.
  EXPECT_EQ(admin("/api/eventstore/store",
                  R"({"events":[{"uniqueID":"w1","name":"w1","behaviours":["can perform on demand"],"triggers":[],)"
                  R"("criteria":{"conditions":[]},"actions":[{"type":"warn","seconds":30,"message":"going down"},)"
                  R"({"type":"audio volume","level":20,"audioDevice":"default output"}]}]})"),
            kOK);
  EXPECT_EQ(curl("/api/notifications/warning"), (Answer{200, "{\"warning\":[]}\n"}));
  EXPECT_EQ(admin("/api/ondemand/perform", R"({"uniqueID":"w1"})"), kOK);
  h_.Settle();
  Answer listed = curl("/api/notifications/warning");
  EXPECT_EQ(count(listed.body, R"("message":"going down")"), 1u) << listed.body;
  EXPECT_EQ(textAfter(listed.body, R"("date":")"), rfc3339(T0_.Add(30 * base::Second))) << listed.body;
  // The actions run in turn: while the warning is up, the volume action has not started. It runs
  // once the 30 seconds are over.
  EXPECT_TRUE(effects("volume").empty());
  h_.Advance(30 * base::Second);
  EXPECT_EQ(curl("/api/notifications/warning"), (Answer{200, "{\"warning\":[]}\n"}));
  ASSERT_EQ(effects("volume").size(), 1u);
}

}  // namespace
}  // namespace client

namespace client {
namespace {

namespace rt = ::common::specification::runtime;

// What a page handed its presenter.
struct Page {
  // Stays false if the handler never reached its presenter, for instance when ShowPage returns
  // early.
  bool presented = false;
  // Names the operation that was run, successful or not; empty when the page merely showed its
  // form or turned the request down beforehand.
  std::optional<std::string> called;
  rt::Element value, parameters;
  base::Error err;
  std::shared_ptr<common::webform::Form> form;

  template <class T>
  const T* Value() const {
    // Null when nothing was recorded or the value is of another type, as with operations that
    // record a plain value. The pointer refers to what this page holds, so it must not outlive the
    // page.
    auto held = value.Get<std::shared_ptr<T>>();
    return held ? held->get() : nullptr;
  }
  // The parameters record of type T, as JSON.
  template <class T>
  std::string Parameters() const {
    auto held = parameters.Get<std::shared_ptr<T>>();
    // An empty string means there is no record of type T, and "?" that the record could not be
    // encoded; the two tell a wrong type from a failed encoding.
    return held ? base::json::Marshal(**held).value_or("?") : "";
  }
};

// Runs a route's page (on the table's run loop) as an administrator's
// request: body is a URL-encoded form unless contentType says otherwise.
Page ShowPage(const ::specification::WebInterface& table, const base::Context& ctx, const std::string& route,
              const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& contentType = "application/x-www-form-urlencoded") {
  Page page;
  // Yields a pair: the context that carries the privilege, and a function that ends it, called
  // once the handler is done with the request.
  auto privileged = authentication::PrivilegedContext(ctx, "alice", base::Logger());
  EXPECT_TRUE(privileged);
  if (!privileged) return page;
  auto made = base::http::NewTestRequest(method, target, body);
  EXPECT_TRUE(made);
  if (!made) return page;
  base::http::Request r = made->WithContext(privileged->first);
  // An empty POST is labelled too, so it is read as a form with no fields and the operation takes
  // its defaults. A GET without a body gets no content type.
  if (!body.empty() || method == "POST") r.header.Set("Content-Type", contentType);
  base::http::ResponseRecorder w;
  auto found = table.Route(route);
  EXPECT_TRUE(found) << route;
  if (!found) return page;
  // The handler runs to its end before this call returns, which is what allows the presenter to
  // fill the local page by reference. It copies what it needs from the presentable, since that is
  // lent to it for the call.
  found->WebHandler(w, r, route,
                    [&](base::http::ResponseWriter&, base::http::Request&, std::string_view, rt::web::Presentable& p) {
                      page.presented = true;
                      page.called = p.Called();
                      page.value = p.Response();
                      page.parameters = p.Parameters();
                      page.err = p.Error();
                      page.form = p.Form();
                      return rt::web::AfterResult{};
                    },
                    [](const base::http::Request& req, std::string_view name) {
                      return req.url.Query().Get(std::string(name));
                    },
                    rt::annotation::MissingAnnotator(), nullptr);
  privileged->second();
  return page;
}

// An on-demand facade whose every call is refused as bad input.
struct refusingOnDemand final : ::specification::OnDemandAPI {
  rt::frame::Collected Available(const base::Context&) override { return {}; }
  base::Error Perform(const base::Context&, const UniqueID&, const bool&) override {
    // The kind of error matters: an input error is what makes a page show its form again, as the
    // last test checks.
    return base::Error(rt::NewInputError(base::New("no such event")));
  }
  std::string String() const override { return "refusingOnDemand"; }
};

TEST_F(ScheduleFacades, PagesShowFormsOrPerformAndRecordTheOutcome) {
  const ::specification::WebInterface& table = *mount_.table;
  // The route is found by name, so the path "/x" is a filler and the query is the part of the
  // target that counts.
  auto page = [&](const std::string& route, const std::string& method, const std::string& query = "",
                  const std::string& body = "", const std::string& type = "application/x-www-form-urlencoded") {
    return ShowPage(table, h_.Context(), route, method, "/x" + query, body, type);
  };

  // A GET shows the form, filled from the query, and performs nothing.
  Page shown = page("log.setfilterlevel", "GET", "?level=debug");
  EXPECT_TRUE(shown.presented);
  ASSERT_TRUE(shown.form);
  EXPECT_EQ(shown.form->ID, "logsetfilterlevel");
  EXPECT_NE(shown.form->String().find("debug"), std::string::npos) << shown.form->String();
  EXPECT_FALSE(shown.called);
  EXPECT_FALSE(shown.parameters);
  // The setting is read back through the API to show that the level in the query filled the form
  // and went no further.
  EXPECT_EQ(admin("/api/log/filterlevel"), (Answer{200, "{\"filterLevel\":\"information\"}\n"}));

  // A POST performs, absent fields taking the operation's defaults.
  Page posted = page("audio.setvolume", "POST");
  EXPECT_EQ(posted.called, "audio.setvolume");
  EXPECT_TRUE(posted.Value<::specification::audiosetvolumeOutput>());
  EXPECT_FALSE(posted.err) << posted.err.Message();
  EXPECT_FALSE(posted.form);
  auto volumes = effects("volume");
  ASSERT_EQ(volumes.size(), 1u);
  // The absent level became the default of 20, recorded as 0.2.
  EXPECT_EQ(volumes[0].detail.at("value"), "0.2");
  // A broken constraint is reported as the outcome of the call, without the form, and the journal
  // still has one entry, so the level was not set. Compare the input error in the last test, which
  // does bring the form back.
  Page refused = page("audio.setvolume", "POST", "", "level=101");
  EXPECT_EQ(refused.err.Message(), "set volume: maximum constraint (101<100)");
  EXPECT_EQ(refused.called, "audio.setvolume");
  EXPECT_FALSE(refused.form);
  EXPECT_EQ(effects("volume").size(), 1u);

  // A form that adds an optional part comes back, nothing performed.
  EXPECT_EQ(admin("/api/eventstore/store",
                  R"({"events":[{"uniqueID":"p1","name":"p1","triggers":[{"type":"once","date":")" +
                      rfc3339(T0_.Add(base::Hour)) + R"("}],"criteria":{"conditions":[]},"actions":[]}]})"),
            kOK);
  h_.Settle();
  std::string trigger;
  h_.OnLoop([&] { trigger = h_.Engine().Triggers->TriggerIDWithEventID(UniqueID("p1"), 0).value_or(UniqueID()).value; });
  // Form encoding: a plus sign is a space and %3A a colon, so the fields are "trigger ID" and
  // "wf:add". The second asks for the optional "until" part, which turns the POST into a request
  // for a larger form.
  Page added = page("scheduler.cancel", "POST", "", "trigger+ID=" + trigger + "&wf%3Aadd=until");
  ASSERT_TRUE(added.form);
  EXPECT_EQ(added.form->ID, "schedulercancel");
  EXPECT_FALSE(added.called);
  EXPECT_NE(curl("/api/scheduler/pending").body.find(trigger), std::string::npos) << "not cancelled";

  // Operations that return a value record it, not an output record.
  Page sun = page("astronomic.sunobservation", "POST");
  // The time is held as it is, so it is fetched by its own type; Value() looks for a shared record
  // and would give null.
  EXPECT_TRUE(sun.value.Get<base::Time>()) << "a time";
  Page history = page("eventstore.history", "POST", "", "unique+ID=x");
  EXPECT_FALSE(history.value);
  EXPECT_EQ(history.err.Message(), "unknown event id: \"x\"");
  // The store page's events start empty: replacing empties ".host".
  Page stored = page("eventstore.store", "POST", "", "replace+existing=true");
  EXPECT_FALSE(stored.err) << stored.err.Message();
  EXPECT_EQ(curl("/api/eventstore/events"), (Answer{200, "{\"events\":[]}\n"}));

  // A collection is the route's, for its links.
  Page pending = page("scheduler.pending", "GET");
  auto list = pending.value.Get<rt::ScopedIteratorPtr>();
  // Two things can be missing: the list in the element and the iterator inside it. Both are
  // checked before the dereference below.
  ASSERT_TRUE(list && *list);
  EXPECT_EQ((*list)->LinkOrigin(), "scheduler.pending");

  // The content type is turned down before the operation is chosen to run, so no call is recorded
  // even though the level would have been valid.
  Page plain = page("audio.setvolume", "POST", "", "level=30", "text/plain");
  EXPECT_EQ(plain.err.Message(), "unsupported Content-Type: \"text/plain\"");
  EXPECT_FALSE(plain.called);

  // The restart page runs only on exactly "POST".
  for (const char* method : {"GET", "post"}) {
    // The lower-case method shows that the comparison minds case. The count of restarts is checked
    // after both tries, so neither may have run the function.
    Page wrong = page("build.restart", method);
    EXPECT_EQ(wrong.err.Message(), "Method Not Allowed") << method;
    EXPECT_EQ(rt::HTTPStatusCode(wrong.err), 405) << method;
    EXPECT_FALSE(wrong.value) << method;
  }
  EXPECT_EQ(restarts_.load(), 0);
  Page restarted = page("build.restart", "POST");
  EXPECT_EQ(restarts_.load(), 1);
  EXPECT_TRUE(restarted.Value<::specification::buildrestartOutput>());

  // An absent optional result records nothing; a failed plain one its
  // empty value beside the failure.
  Page message = page("softwareupdate.statemessage", "GET");
  EXPECT_FALSE(message.value);
  EXPECT_FALSE(message.err);
  // Replaced on the loop, where the facade calls it. SetUp makes a new client for each test, so
  // the failing function does not reach other tests.
  h_.OnLoop([&] { client_->hostname = [] { return base::Result<std::string>(std::unexpected(base::New("no name"))); }; });
  Page host = page("client.localhostname", "GET");
  // The value must be present before it is dereferenced: here an empty string is recorded beside
  // the error, unlike the status message above, where nothing is.
  ASSERT_TRUE(host.value.Get<std::string>());
  EXPECT_EQ(*host.value.Get<std::string>(), "");
  EXPECT_EQ(host.err.Message(), "no name");

  // The parameters, as their encodings write them.
  EXPECT_EQ(page("scheduler.setenabled", "POST").Parameters<::specification::handleSchedulerSetEnabledInput>(),
            R"({"enabled":null})");
  // Port 0 was given and stays 0, while the fields left out are null, so a zero is not mistaken
  // for an absent value.
  EXPECT_EQ(page("listen.applysocket", "POST", "", "interface=127.0.0.1&port=0")
                .Parameters<::specification::handleListenApplySocketInput>(),
            R"({"uniqueID":null,"interface":"127.0.0.1","port":0,"protocolFamily":null})");
}

TEST_F(ScheduleFacades, AnInputErrorShowsTheFormAgain) {
  ::specification::fakes::Fakes fakes;
  // Built without a sentry and over fakes, so the refusal can come from nowhere but the on-demand
  // facade put in place of its fake.
  auto made = ::specification::NewAPI(fakes.client, fakes.timeZone, fakes.log, fakes.power, fakes.domainStore,
                                      fakes.authorisation, fakes.astronomic, fakes.audio, fakes.softwareUpdate,
                                      fakes.eventStore, fakes.scheduler, std::make_shared<refusingOnDemand>(),
                                      fakes.notifications, fakes.build, fakes.listen);
  ASSERT_TRUE(made);
  auto table = ::specification::NewWebInterface(rt::annotation::MissingAnnotator(), *made);
  ASSERT_FALSE(table->AppendMethod("POST"));
  Page again = ShowPage(*table, h_.Context(), "ondemand.perform", "POST", "/x", "unique+ID=e2");
  // The operation was called and refused the input, and still the form is there to be corrected.
  // That pairing of a recorded call with a form is what sets an input error apart from the other
  // failures tested here.
  EXPECT_EQ(again.called, "ondemand.perform");
  EXPECT_TRUE(base::Is(again.err, rt::ErrInput)) << again.err.Message();
  ASSERT_TRUE(again.form);
  EXPECT_EQ(again.form->ID, "ondemandperform");
}

}  // namespace
}  // namespace client
