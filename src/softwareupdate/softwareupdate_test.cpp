// The service against stand-ins: the update host on loopback HTTPS, the
// pins in a local DNS server, the installer in the platform stand-in, on a
// fake clock.
#include "softwareupdate/softwareupdate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/compress/compress.h"
#include "base/hex.h"
#include "broadcast/looped_testing.h"
#include "common/apple/pkg/pkg_testing.h"
#include "common/apple/pkg/writer.h"
#include "common/xar/xar.h"
#include "persistence/persistence_testing.h"
#include "platform/platform_testing.h"
#include "softwareupdate/feed_testing.h"
#include "softwareupdate/swsig/dns_testing.h"

namespace softwareupdate {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using specification::UpdateBehaviour;
using specification::UpdateState;
using FeedAnswer = testing::FeedServer::Answer;

// Puts the enclosures into one item of one channel. The item names no minimum system version, and
// an empty argument gives a valid feed that offers nothing.
std::string FeedXML(const std::string& enclosures) {
  return R"(<?xml version="1.0"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><item>)" +
         enclosures + "</item></channel></rss>";
}
// Newer than the revision 1.0.0 that Make sets. The short version "2.0" is what Available reports,
// not "2.0.0", and the relative address makes the package come from the host that served the feed.
const std::string kNewer = FeedXML(R"(<enclosure sparkle:shortVersionString="2.0" sparkle:version="2.0.0" url="/pkg/Tarnwick-2.0.pkg"/>)");

// The stream must be closed before the text is taken, since closing writes the last compressed
// data and the gzip trailer.
std::string Gzip(std::string_view data) {
  base::io::StringWriter out;
  auto gz = base::compress::NewGzipWriter(out, base::compress::kBestCompression).value();
  EXPECT_FALSE(gz->Write(data).err);
  EXPECT_FALSE(gz->Close());
  return out.Take();
}

// EVP_Digest sets n to 32 for SHA-256, so the result has 64 hex digits, the form in which the
// installer's journal is compared.
std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), n));
}

// Signers and packages, made once: keys take a while.
struct Packages {
  // The pin of this chain's first certificate is published under "tarnwick.test", the domain that
  // Make configures, so packages signed with it are the ones accepted by default.
  common::apple::pkg::testing::Chain published = common::apple::pkg::testing::MakeChain(true);
  // Its pin is published only under "other.test". A package signed with it carries a full
  // signature but does not match the default domain.
  common::apple::pkg::testing::Chain other = common::apple::pkg::testing::MakeChain(false);
  std::string unsignedPkg, signedPkg, otherPkg, oneCertificate, flipped;

  // Builds one unsigned package and derives the other variants from its bytes, so that they differ
  // in signature, certificates or one flipped bit and a refusal can be traced to that difference.
  Packages() {
    base::io::StringWriter out;
    auto w = common::apple::pkg::NewWriter(out).value();
    w->Info.Identifier = "kivo.tarnwick";
    w->Info.Version = "2.0";
    w->Info.InstallLocation = "/";
    EXPECT_FALSE(w->WriteDirectory(".", 0755, 0, 0, {}));
    std::string payload;
    // Makes the same varied digits on each run: i = 0, 1, 2 give 0, 7919 and 5831, so the text
    // starts "079195831". The largest product, 39999 * 7919, is about 317 million and still fits
    // an int.
    for (int i = 0; i < 40000; ++i) payload += std::to_string(i * 7919 % 10007);
    base::io::StringReader src(payload);
    EXPECT_FALSE(w->WriteFile("./Tarnwick", 0755, 0, 0, {}, src));
    EXPECT_FALSE(w->Close());
    unsignedPkg = out.Take();
    signedPkg = common::apple::pkg::testing::Sign(unsignedPkg, published.key, published.certificates).value();
    otherPkg = common::apple::pkg::testing::Sign(unsignedPkg, other.key, other.certificates).value();
    // Signed with the right key, but only the first certificate is enclosed. The links above it
    // are absent, so building the chain fails and the "one certificate" case expects an x509
    // error.
    oneCertificate =
        common::apple::pkg::testing::Sign(unsignedPkg, published.key, {published.certificates.front()}).value();
    // A copy of the signed package, changed after signing. The signature over the table of
    // contents still holds, so it is the stored checksum of the payload that must catch the
    // change.
    flipped = signedPkg;
    base::io::BytesReader r(flipped);
    auto reader = common::xar::NewReader(r).value();
    // Offsets in the table of contents count from the start of the heap, so HeapOffset is added to
    // get a position in the file. The flipped bit lies 20 bytes into the stored payload.
    for (const auto& f : reader->Document().TOC->Files) {
      if (f->Name == "Payload") flipped[static_cast<size_t>(reader->HeapOffset() + f->Data->Offset + 20)] ^= 0x01;
    }
    // Guards the loop above: had no entry been named "Payload", the copy would equal the signed
    // package and the refusal test would be given a valid one.
    EXPECT_NE(flipped, signedPkg);
  }
};
// The static is built at the first call and shared by all tests of the process. It is handed out
// as const, so a test that wants a variant has to copy it.
const Packages& Pkgs() {
  static const Packages p;
  return p;
}

// A UDP socket that takes queries and never answers.
struct SilentDNS {
  // A bound socket is used rather than an unused port, because a closed port may be reported as
  // unreachable and end the look-up early. Here the query is accepted and only the time limit ends
  // the wait.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int port = 0;
  SilentDNS() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves the port at 0, which lets the system choose a free one;
    // getsockname then reads back the choice. Tests running side by side therefore do not collide.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
  }
  ~SilentDNS() { ::close(fd); }
};

// Each test gets its own update host, fake clock, loop, log and temporary folder, while the DNS
// server and the packages are shared by the suite. Tests either call a run's steps directly, which
// finish before returning, or start a run through Check, Install or the timer and then wait with
// AwaitRun.
class SoftwareUpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    (void)Pkgs();
    // The published pins are computed from the certificates made for this run, so DNS and packages
    // agree without stored keys.
    std::string p = swsig::pin(Pkgs().published.certificates.front()).value();
    std::string q = swsig::pin(Pkgs().other.certificates.front()).value();
    // Just these two names have a record. "absent.test", used by a refusal case, is left out so
    // that its look-up finds no such domain.
    dns_ = new swsig::testing::DNSServer({"--txt-record=tarnwick.test,v=SWSIG1; l=" + p,
                                          "--txt-record=other.test,v=SWSIG1; l=" + q});
  }
  static void TearDownTestSuite() {
    delete dns_;
    dns_ = nullptr;
  }

  // The server is a member and already runs here, so its address can go into the environment
  // before the service is made.
  SoftwareUpdateTest() {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/softwareupdate-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("kivo_update", server.URL("/feed").c_str(), 1);
    su = Make();
  }
  ~SoftwareUpdateTest() override {
    // The service goes first: its destructor joins the worker, which may still be writing to the
    // folder or asking the server.
    su.reset();
    ::unsetenv("kivo_update");
    std::filesystem::remove_all(dir_);
  }

  // Makes a service on the fixture's shared clock, timer, host and folder. A second call stands
  // for the daemon after a restart: it knows only what a stored record gives it.
  std::unique_ptr<SoftwareUpdate> Make() {
    auto s = std::make_unique<SoftwareUpdate>();
    s->broadcast = &looped.controller();
    s->log = logger;
    s->timer = made.timer.get();
    s->userAgent = "kivo.tarnwick/1.0.0 (test)";
    s->revision = "1.0.0";
    s->os = "12.6";
    s->background = ctx;
    s->resolver = swsig::LookupTXTWithServers(dns_->Servers());
    s->settings.caFile = server.CAFile();
    s->settings.tempDir = dir_;
    s->settings.pinDomain = "tarnwick.test";
    // Fixed to true so that the outcome does not depend on the user who runs the tests; tests of
    // the other path replace it.
    s->settings.superUser = [] { return true; };
    // The cast yields the address of the complete object, the same value that the service posts as
    // its broadcaster. With another pointer the observer would match nothing.
    looped.OnLoop([&] { looped.Observe(dynamic_cast<const void*>(s.get())); });
    return s;
  }

  // Delivers what was deferred so far.
  std::vector<std::string> Broadcasts() {
    // Deferred posts go out at the end of a loop cycle. The second empty call waits out the cycle
    // of the first, so what was posted before is delivered by then.
    looped.OnLoop([] {});
    looped.OnLoop([] {});
    std::vector<std::string> out;
    // Drops the 15 characters of the common prefix: "softwareupdate.didcheck" becomes "didcheck".
    for (const auto& r : looped.Got()) out.push_back(r.name.substr(std::string_view("softwareupdate.").size()));
    // Cleared after reading, so each call returns only what came since the previous one. Some
    // tests call it just to discard the broadcasts of their set-up.
    looped.Clear();
    return out;
  }

  // "message: state" of every state change and report, in order.
  std::vector<std::string> States() {
    std::vector<std::string> out;
    // The log is not cleared between steps, so the list grows over the whole test. Callers with
    // several cases therefore look at its end.
    for (const auto& l : logs->Lines()) {
      auto it = l.attrs.find("state");
      if (it != l.attrs.end() && l.message != "update state changed") out.push_back(l.message + ": " + it->second);
    }
    return out;
  }
  std::string LastAttr(std::string_view message, const std::string& key) {
    auto lines = logs->With(message);
    // The placeholder makes a failed comparison say which log line was absent. A line without the
    // key gives an empty string instead.
    if (lines.empty()) return "<no line " + std::string(message) + ">";
    return lines.back().attrs[key];
  }
  std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }
  void AwaitRun() {
    // The flag falls after the run has posted its end, so a call to Broadcasts that follows also
    // sees "didcheck" or "didinstall".
    ASSERT_TRUE(platform::testing::Eventually([&] { return !su->InProgress(); }));
  }

  static swsig::testing::DNSServer* dns_;
  // Declaration order matters from here on: the logger needs the capture, the context the clock,
  // the timer the context and the loop the timer's channel. The service comes last and is thus
  // destroyed before what it points to.
  std::shared_ptr<platform::testing::LogCapture> logs = std::make_shared<platform::testing::LogCapture>();
  base::Logger logger{logs};
  // 1800000000 is 2027-01-15 08:00 UTC. The clock moves only when a test advances it, so times can
  // be compared exactly.
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(base::Unix(1800000000, 0));
  base::Context ctx = base::WithClock(base::Background(), clock);
  timer::Made made = timer::New(ctx, logger);
  broadcast::testing::Looped looped{base::Logger(), {{"timer", made.due}}};
  testing::FeedServer server;
  std::string dir_;
  std::unique_ptr<SoftwareUpdate> su;
};
swsig::testing::DNSServer* SoftwareUpdateTest::dns_ = nullptr;

// ---- the service --------------------------------------------------------

TEST_F(SoftwareUpdateTest, BehaviourSchedulesTheCheck) {
  base::Time start = clock->Now();
  EXPECT_EQ(su->Automatic(), UpdateBehaviour::kOff);
  EXPECT_FALSE(su->NextCheck());
  // SetAutomatic posts one of its broadcasts at once and not deferred, which is why the tests call
  // it on the loop.
  looped.OnLoop([&] { EXPECT_FALSE(su->SetAutomatic(ctx, UpdateBehaviour::kCheckOnly)); });
  // Nothing has been checked yet, so the 14 days count from the present.
  EXPECT_EQ(su->NextCheck(), start.Add(kCheckInterval));
  EXPECT_THAT(Broadcasts(), ElementsAre("automatic.didchange", "state.didchange"));
  looped.OnLoop([&] { EXPECT_FALSE(su->SetAutomatic(ctx, UpdateBehaviour::kCheckOnly)); });
  EXPECT_THAT(Broadcasts(), ElementsAre()) << "the same behaviour changes nothing";

  looped.OnLoop([&] { EXPECT_FALSE(su->SetAutomatic(ctx, UpdateBehaviour::kOff)); });
  EXPECT_FALSE(su->NextCheck());
  // One state change only: SetAutomatic has already cleared the next check when scheduleCheck
  // looks, so it is not announced twice.
  EXPECT_THAT(Broadcasts(), ElementsAre("automatic.didchange", "state.didchange"));

  // Back on: 14 days after the last check, even when that lies in the past:
  // the check is due at once, and the timer runs it.
  server.Handle("/feed", FeedAnswer(200, FeedXML("")));
  // 20 days back plus the 14-day interval lies 6 days before the present.
  base::Time last = start.Add(-20 * 24 * base::Hour);
  // Restored as "off", so the last check is known but nothing is scheduled yet. The next time is
  // worked out when the behaviour changes below.
  EXPECT_FALSE(su->RestoreFromPropertyList(
      ctx, persistence::testing::PlistValue(
               R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>automatic</key><string>off</string><key>revision</key><string>1.0.0</string><key>last</key><date>)" +
               last.UTC().Format("2006-01-02T15:04:05Z") + "</date></dict></plist>")));
  looped.OnLoop([&] { EXPECT_FALSE(su->SetAutomatic(ctx, UpdateBehaviour::kCheckOnly)); });
  EXPECT_EQ(su->NextCheck(), last.Add(kCheckInterval));
  ASSERT_TRUE(made.timer->WaitIdle());
  ASSERT_TRUE(platform::testing::Eventually([&] { return server.Requests().size() == 1; }));
  AwaitRun();
  // The fake clock has not moved, so the check made by the timer is recorded at the start time,
  // and the following one lies a full interval after it.
  EXPECT_EQ(su->LastCheck(), start);
  EXPECT_EQ(su->NextCheck(), start.Add(kCheckInterval));
  EXPECT_THAT(Broadcasts(), ::testing::Contains("didcheck"));
}

TEST_F(SoftwareUpdateTest, ManagedRefusesAndARunningRunIgnoresRequests) {
  looped.OnLoop([&] { EXPECT_FALSE(su->SetAutomatic(ctx, UpdateBehaviour::kManaged)); });
  // Refused before the run is claimed, so the later check under kOff can still start.
  EXPECT_EQ(su->Check(ctx).Message(), "updates are externally managed");
  EXPECT_EQ(su->Install(ctx).Message(), "updates are externally managed");
  EXPECT_FALSE(su->NextCheck());

  looped.OnLoop([&] { EXPECT_FALSE(su->SetAutomatic(ctx, UpdateBehaviour::kOff)); });
  // The held answer keeps the worker inside its request, which gives the calls below a run that is
  // certainly under way.
  server.Handle("/feed", FeedAnswer(200, FeedXML("")).Held());
  EXPECT_FALSE(su->Check(ctx));
  // Waiting for the request to arrive matters for the progress: InProgress is true as soon as
  // Check returns, but -1 is set by the worker.
  ASSERT_TRUE(platform::testing::Eventually([&] { return server.Requests().size() == 1; }));
  EXPECT_TRUE(su->InProgress());
  EXPECT_EQ(su->StateProgress(), -1);
  // Being ignored is not an error for the caller; the two log lines are the only trace. The single
  // request at the end shows that nothing was queued for later.
  EXPECT_FALSE(su->Check(ctx));
  EXPECT_FALSE(su->Install(ctx));
  EXPECT_EQ(logs->With("already in progress").size(), 2u);
  server.Release();
  AwaitRun();
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(su->State(), UpdateState::kIdle);
  EXPECT_FALSE(su->StateProgress()) << "no progress outside a run";
  EXPECT_FALSE(su->StateMessage()) << "an empty message is none";
}

TEST_F(SoftwareUpdateTest, StoredRecord) {
  auto plist = [](std::string_view dict) {
    return persistence::testing::PlistValue(
        std::string(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)") + std::string(dict) + "</plist>");
  };
  // Without "automatic": "check only"; of this build: the available version stays.
  EXPECT_FALSE(su->RestoreFromPropertyList(
      ctx, plist("<dict><key>revision</key><string>1.0.0</string><key>available</key><string>2.0</string>"
                 "<key>next</key><date>2027-06-01T00:00:00Z</date></dict>")));
  EXPECT_EQ(su->Automatic(), UpdateBehaviour::kCheckOnly);
  EXPECT_EQ(su->Available(), "2.0");
  EXPECT_EQ(su->NextCheck()->UTC().Format("2006-01-02"), "2027-06-01");
  auto stored = su->CreatePropertyList(ctx);
  ASSERT_TRUE(stored);
  // The default behaviour is now written out although the input left it away, and "last" is
  // omitted because there was no check.
  EXPECT_EQ(persistence::testing::CanonicalXML(*stored),
            persistence::testing::CanonicalXML(plist(
                "<dict><key>automatic</key><string>check only</string><key>revision</key><string>1.0.0</string>"
                "<key>available</key><string>2.0</string><key>next</key><date>2027-06-01T00:00:00Z</date></dict>")));

  // Of another build: the available version goes, the times stay.
  auto other = Make();
  // Stored by revision 0.9 while 1.0.0 runs, so the version it found available no longer counts.
  EXPECT_FALSE(other->RestoreFromPropertyList(
      ctx, plist("<dict><key>automatic</key><string>off</string><key>revision</key><string>0.9</string><key>available</"
                 "key><string>2.0</string><key>last</key><date>2026-12-01T00:00:00Z</date></dict>")));
  EXPECT_FALSE(other->Available());
  EXPECT_TRUE(other->LastCheck());
  EXPECT_EQ(other->Automatic(), UpdateBehaviour::kOff);
  // A string stands where "last" needs a date. Decoding fails as a whole, so the "check only" of
  // the same record must not take effect either.
  EXPECT_TRUE(other->RestoreFromPropertyList(
      ctx, plist("<dict><key>automatic</key><string>check only</string><key>last</key><string>x</string></dict>")));
  EXPECT_EQ(other->Automatic(), UpdateBehaviour::kOff) << "a malformed record changes nothing";
}

// ---- the feed check ---------------------------------------------------------

TEST_F(SoftwareUpdateTest, CheckOutcomes) {
  server.Handle("/feed", FeedAnswer(200, kNewer));
  server.Handle("/gzip", FeedAnswer(200, Gzip(kNewer), {"Content-Encoding: gzip"}));
  server.Handle("/br", FeedAnswer(200, kNewer, {"Content-Encoding: br"}));
  server.Handle("/500", FeedAnswer(500));
  // 17 MiB of blanks against a limit of 16 MiB (maxFeedBytes).
  server.Handle("/large", FeedAnswer(200, "<rss>" + std::string(17 << 20, ' ') + "</rss>"));
  // Small on the wire and 17 MiB once unpacked: this fails only because the limit counts decoded
  // bytes.
  server.Handle("/bomb", FeedAnswer(200, Gzip(std::string(17 << 20, ' ')), {"Content-Encoding: gzip"}));
  server.Handle("/badgzip", FeedAnswer(200, "not gzip", {"Content-Encoding: gzip"}));
  // A few kilobytes of gzip that a million empty items fill.
  std::string items = "<rss><channel>";
  // Seven bytes a million times is about 7 MB, well under the feed limit, so the refusal has to
  // come from the XML reader's own bound.
  for (int i = 0; i < 1000000; ++i) items += "<item/>";
  server.Handle("/items", FeedAnswer(200, Gzip(items + "</channel></rss>"), {"Content-Encoding: gzip"}));
  server.Handle("/notrss", FeedAnswer(200, "<feed/>"));
  // The redirect must be refused by its scheme alone. The expected error names the new address,
  // and no connection to it is attempted.
  server.Handle("/to-http", FeedAnswer(302, "", {"Location: http://127.0.0.1:1/feed"}));
  for (int i = 1; i <= 10; ++i)
    server.Handle("/r" + std::to_string(i),
                  FeedAnswer(i % 2 ? 301 : 307, "", {"Location: /r" + std::to_string(i - 1)}));
  // The end of the redirect chain. From /r9 it is reached by the tenth request; from /r10 the
  // tenth answer, given by /r1, is still a redirect and the check fails.
  server.Handle("/r0", FeedAnswer(200, kNewer));

  struct Case {
    std::string target, state, message, attr, want;
  };
  // The successes come first, so the failures after them also show that a version found earlier is
  // withdrawn. An empty attr skips the look at the log attribute.
  const Case cases[] = {
      {"/feed", "idle", "check for update finished", "", ""},
      {"/gzip", "idle", "check for update finished", "", ""},
      {"/r9", "idle", "check for update finished", "", ""},
      {"/br", "response error", "unknown content encoding", "encoding", "br"},
      {"/500", "response error", "response failed", "status", "Internal Server Error"},
      {"/500", "response error", "response failed", "status code", "500"},
      {"/large", "response error", "parse failed", "error", "feed too large"},
      {"/bomb", "response error", "parse failed", "error", "feed too large"},
      {"/badgzip", "response error", "parse failed", "error", "gzip"},
      {"/items", "response error", "parse failed", "error", "xml: document too large"},
      {"/notrss", "response error", "parse failed", "error", "expected element type <rss> but have <feed>"},
      {"/to-http", "network error", "request failed", "error",
       R"(Get "http://127.0.0.1:1/feed": require https on redirection)"},
      {"/r10", "network error", "request failed", "error", "stopped after 10 redirects"},
  };
  for (const auto& c : cases) {
    ::setenv("kivo_update", server.URL(c.target).c_str(), 1);
    su->check(ctx);
    EXPECT_EQ(su->State().String(), c.state) << c.target;
    EXPECT_THAT(States().back(), HasSubstr(c.message + ": " + c.state)) << c.target;
    if (!c.attr.empty()) {
      EXPECT_THAT(LastAttr(c.message, c.attr), HasSubstr(c.want)) << c.target;
    }
    bool ok = c.state == "idle";
    EXPECT_EQ(su->Available(), ok ? std::optional<std::string>("2.0") : std::nullopt) << c.target;
    // Recorded for failures too: a check that got as far as sending a request counts as made.
    EXPECT_EQ(su->LastCheck(), clock->Now()) << c.target;
    EXPECT_EQ(su->StateProgress(), std::nullopt);
  }
}

TEST_F(SoftwareUpdateTest, CheckBroadcastsAndConditionalRequests) {
  // Answers 304 only to a conditional request, so an unconditional one always receives the full
  // feed and the tests below can tell the two apart.
  server.Handle("/feed", [&](const testing::FeedServer::Request& r) {
    return r.fields.contains("if-modified-since") ? FeedAnswer(304) : FeedAnswer(200, kNewer);
  });
  looped.OnLoop([&] { EXPECT_FALSE(su->SetAutomatic(ctx, UpdateBehaviour::kCheckOnly)); });
  (void)Broadcasts();
  base::Time start = clock->Now();
  su->check(ctx);
  EXPECT_EQ(su->Available(), "2.0");
  EXPECT_THAT(Broadcasts(), ElementsAre("state.didchange", "stateprogress.didchange",  // checking
                                        "stateprogress.didchange",                      // -1
                                        "state.didchange", "stateprogress.didchange",   // idle
                                        "lastcheck.didchange", "nextcheck.didchange", "available.didchange",
                                        "stateprogress.didchange"));  // 0
  EXPECT_THAT(States(), ElementsAre("checking for updates: checking", "checking for updates: checking",
                                    "check for update finished: idle"));
  auto first = server.Requests().back();
  // No build is known yet, so a 304 would leave the service with nothing to offer; the first
  // request must be unconditional.
  EXPECT_FALSE(first.fields.contains("if-modified-since"));
  EXPECT_EQ(first.fields["user-agent"], "kivo.tarnwick/1.0.0 (test)");
  EXPECT_THAT(first.fields["accept"], HasSubstr("application/rss+xml, application/rdf+xml;q=0.8"));
  EXPECT_FALSE(first.fields.contains("accept-encoding"));
  EXPECT_EQ(su->NextCheck(), start.Add(kCheckInterval));

  // Unchanged: the version and its enclosure stay.
  clock->Advance(base::Hour);
  su->check(ctx);
  // The clock is an hour further on, so this distinguishes the time of the previous check, which
  // is expected, from the present.
  EXPECT_EQ(server.Requests().back().fields["if-modified-since"], start.UTC().Format("Mon, 02 Jan 2006 15:04:05 GMT"));
  EXPECT_EQ(su->Available(), "2.0");
  EXPECT_THAT(States().back(), "latest version is unchanged: idle");
  EXPECT_THAT(Broadcasts(), ::testing::Contains("available.didchange"));

  // After a restart the version returns without its enclosure: the whole
  // feed is asked for again.
  auto stored = su->CreatePropertyList(ctx).value();
  // The stored record has a field for the version but none for the enclosure, so after a 304 this
  // service would have no package address.
  auto restarted = Make();
  EXPECT_FALSE(restarted->RestoreFromPropertyList(ctx, stored));
  EXPECT_EQ(restarted->Available(), "2.0");
  restarted->check(ctx);
  EXPECT_FALSE(server.Requests().back().fields.contains("if-modified-since"));
  EXPECT_EQ(restarted->Available(), "2.0");
}

TEST_F(SoftwareUpdateTest, CachingDirective) {
  struct Case {
    std::string cacheControl;
    base::Duration want;
  };
  // 172800 seconds are 2 days and are taken over. 3600 is an hour and 31536000 is 365 days; these
  // and the remaining values leave the usual interval in place.
  const Case cases[] = {
      {"public, max-age=172800", 2 * 24 * base::Hour},
      {"max-age=3600", kCheckInterval},
      {"max-age=31536000", kCheckInterval},
      {"max-age=99999999999999999", kCheckInterval},
      {"max-age=0", kCheckInterval},
  };
  // Checks must be switched on, since without a schedule there would be no next check to compare.
  looped.OnLoop([&] { EXPECT_FALSE(su->SetAutomatic(ctx, UpdateBehaviour::kCheckOnly)); });
  for (const auto& c : cases) {
    // Sent with status 500 to show that the directive also counts on an answer that fails the
    // check.
    server.Handle("/feed", FeedAnswer(500, "", {"Cache-Control: " + c.cacheControl}));
    su->check(ctx);
    EXPECT_EQ(su->NextCheck(), clock->Now().Add(c.want)) << c.cacheControl;
  }
  EXPECT_EQ(logs->With("out of supported range max-age directive").size(), 3u);
}

TEST_F(SoftwareUpdateTest, RefusedOverridesSendNothing) {
  // The fixture's own address, a loopback host with a port, passes. These have, in turn, the wrong
  // scheme, no port, a host other than loopback, and a colon without a port number.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:1/feed", "invalid override scheme"},
      {"https://127.0.0.1/feed", "invalid override host"},
      {"https://example.com:443/feed", "invalid override host"},
      {"https://localhost:/feed", "invalid override host"},
  };
  for (const auto& [value, want] : cases) {
    ::setenv("kivo_update", value.c_str(), 1);
    su->check(ctx);
    EXPECT_EQ(su->State(), UpdateState::kNetworkError) << value;
    EXPECT_EQ(LastAttr("request failed", "error"), want) << value;
    EXPECT_EQ(LastAttr("request failed", "url"), value);
  }
  // Refused before a request was made, so it does not count as a check and moves no schedule,
  // unlike a network failure.
  EXPECT_FALSE(su->LastCheck());
  EXPECT_FALSE(su->NextCheck());
  EXPECT_THAT(Broadcasts(), ::testing::Not(::testing::Contains("lastcheck.didchange")));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SoftwareUpdateTest, SilentHostEndsAtTheLimit) {
  server.Handle("/feed", FeedAnswer(200, kNewer).Held());
  // The answer stays held for the whole test, so the check can end only by this limit.
  su->settings.feedTimeout = 200 * base::Millisecond;
  su->check(base::Background());  // the limit runs on the real clock
  EXPECT_EQ(su->State(), UpdateState::kNetworkError);
  EXPECT_THAT(LastAttr("request failed", "error"), HasSubstr("deadline exceeded"));
  // The request did go out, so even a timed-out check is recorded.
  EXPECT_TRUE(su->LastCheck());
}

// ---- download, verification and installation -------------------------------

TEST_F(SoftwareUpdateTest, InstallsAVerifiedPackage) {
  // Nothing is checked beforehand: Install has to fetch the feed itself to learn the package's
  // address. The loop then runs the same service as super user and as standard user.
  const std::string& pkg = Pkgs().signedPkg;
  server.Handle("/feed", FeedAnswer(200, kNewer));
  server.Handle("/pkg/Tarnwick-2.0.pkg", FeedAnswer(200, pkg));
  for (bool root : {true, false}) {
    // A new machine for each round, so that the second can expect a journal without any "install"
    // entry.
    platform::testing::StandInMachine machine;
    // Captured by value, because the setting outlives this round's loop variable.
    su->settings.superUser = [root] { return root; };
    EXPECT_FALSE(su->Install(ctx));
    AwaitRun();
    std::vector<std::string> names = Broadcasts();
    auto downloaded = std::find(names.begin(), names.end(), "diddownload");
    EXPECT_LT(downloaded, std::find(names.begin(), names.end(), "didinstall"));
    EXPECT_EQ(su->State(), UpdateState::kIdle);
    EXPECT_EQ(LastAttr("valid software signature for certificate", "domain"), "tarnwick.test");
    std::string path = LastAttr("downloading finished", "path");
    // The name comes from the package's address, with a unique part between stem and extension;
    // the file stays after a successful run and is removed by the test.
    EXPECT_THAT(path, ::testing::StartsWith(dir_ + "/Tarnwick-2.0-"));
    // Readable and writable by the owner only, so other users cannot alter the file between its
    // verification and the installation.
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
    if (root) {
      auto installs = machine.JournalWith("\"install\"");
      ASSERT_EQ(installs.size(), 1u);
      EXPECT_THAT(installs[0], HasSubstr("\"package\":\"" + path + "\""));
      // Ties the installed bytes to the served ones: the file given to the installer is the same
      // package, complete and unchanged.
      EXPECT_THAT(installs[0], HasSubstr("\"sha256\":\"" + Sha256Hex(pkg) + "\""));
      // The last progress line is the reset at the end of the run, so values from the installation
      // itself are searched for in the whole list.
      EXPECT_EQ(LastAttr("updated progress", "percentage"), "0");
      std::vector<std::string> progress;
      for (const auto& l : logs->With("updated progress")) progress.push_back(l.attrs.at("percentage"));
      EXPECT_THAT(progress, ::testing::IsSupersetOf({"42"}));
      EXPECT_FALSE(logs->With("updated message").empty());
      bool phase = false;
      for (const auto& l : logs->With("updated message")) phase |= l.attrs.at("message") == "Preparing for installation";
      EXPECT_TRUE(phase);
      EXPECT_THAT(States(), ::testing::IsSupersetOf({"downloading: downloading", "downloading finished: idle",
                                                     "installing: installing", "installer finished: idle"}));
    } else {
      EXPECT_EQ(machine.JournalWith("\"open installer\"").size(), 1u);
      EXPECT_TRUE(machine.JournalWith("\"install\"").empty());
      EXPECT_EQ(States().back(), "open finished: idle");
    }
    std::filesystem::remove(path);
  }
}

TEST_F(SoftwareUpdateTest, RefusedPackagesLeaveNothing) {
  platform::testing::StandInMachine machine;
  SilentDNS silent;
  // An empty want matches whatever error is logged, for the cases in which more than one check may
  // refuse first.
  struct Case {
    std::string name, body;
    std::string domain;  // the pin domain
    bool silentDNS;
    std::string want;  // in the error
  };
  const Packages& p = Pkgs();
  // "another pin" and "another signer's pin" mirror each other: first the package is from the
  // second signer, then the domain is. Both signatures are intact, so the pin alone decides.
  const Case cases[] = {
      {"a flipped payload byte", p.flipped, "tarnwick.test", false, "invalid checksum"},
      {"the pin absent", p.signedPkg, "absent.test", false, "lookup absent.test: Domain name not found"},
      {"another pin", p.otherPkg, "tarnwick.test", false, "invalid software signature"},
      {"another signer's pin", p.signedPkg, "other.test", false, "invalid software signature"},
      {"one certificate", p.oneCertificate, "tarnwick.test", false, "x509"},
      // The validator and the pin check both refuse it; either may be first.
      {"unsigned", p.unsignedPkg, "tarnwick.test", false, ""},
      {"cut short", p.signedPkg.substr(0, p.signedPkg.size() / 2), "tarnwick.test", false, ""},
      {"DNS silent", p.signedPkg, "tarnwick.test", true, "signature validation timed-out"},
  };
  for (const auto& c : cases) {
    server.Handle("/feed", FeedAnswer(200, kNewer));
    if (c.name == "cut short") {
      // Announces the full length but sends half, so the connection ends before the promised bytes
      // have come. With a matching length it would be a complete answer with a damaged package.
      server.Handle("/pkg/Tarnwick-2.0.pkg", FeedAnswer(200, c.body, {"Content-Length: " + std::to_string(p.signedPkg.size())}));
    } else {
      server.Handle("/pkg/Tarnwick-2.0.pkg", FeedAnswer(200, c.body));
    }
    su->settings.pinDomain = c.domain;
    // The silent server is waited for briefly; the others answer, though a
    // loaded machine may take its time.
    su->settings.pinTimeout = c.silentDNS ? 300 * base::Millisecond : 20 * base::Second;
    su->resolver = swsig::LookupTXTWithServers(c.silentDNS ? "127.0.0.1:" + std::to_string(silent.port)
                                                           : dns_->Servers());
    // Called directly and with the plain background context, so that the pin time limit runs on
    // the real clock and the silent case can end.
    EXPECT_EQ(su->download(base::Background()), "") << c.name;
    EXPECT_EQ(su->State(), UpdateState::kFileError) << c.name;
    EXPECT_EQ(States().back(), "download failed: file error") << c.name;
    EXPECT_THAT(LastAttr("download failed", "error"), HasSubstr(c.want)) << c.name;
    // The folder must be empty after each refusal, so no unverified package is left where it could
    // be opened later.
    EXPECT_THAT(TempFiles(), ElementsAre()) << c.name;
  }
  EXPECT_FALSE(logs->With("software signature error").empty());
  EXPECT_TRUE(machine.JournalWith("\"install\"").empty());
}

TEST_F(SoftwareUpdateTest, InstallerFailures) {
  platform::testing::StandInMachine machine;
  std::string pkg = dir_ + "/update.pkg";
  {
    // The unnamed stream is closed at the end of the statement, so the whole package is on disk
    // before install opens it.
    std::ofstream(pkg) << Pkgs().signedPkg;
  }
  // Only the held installer application runs into this limit.
  su->settings.openTimeout = 300 * base::Millisecond;
  struct Case {
    std::string name;
    bool root;
    std::vector<std::string> reply;
    std::vector<std::string> want;  // the last states
  };
  // The long line has 65 KiB against a limit of 64 KiB (maxInstallerLine). It is reported as an
  // error, but the tool exits with 0, so the run still finishes as idle and two states are
  // expected.
  const Case cases[] = {
      {"installer status 1", true, {"reply", "installer", "1"}, {"install error: install error"}},
      {"open held", false, {"reply", "open", "0", "--hang"}, {"open installer error: install error"}},
      {"a long output line", true, {"reply", "installer", "0", std::string(65 << 10, 'x') + "\ninstaller:%50\n"},
       {"installer output error: install error", "installer finished: idle"}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(machine.Tool(c.reply));
    su->settings.superUser = [root = c.root] { return root; };
    su->install(base::Background(), pkg);
    auto states = States();
    ASSERT_GE(states.size(), c.want.size());
    // The log also holds the states of earlier cases, so only as many entries as expected are
    // compared, counted from the end.
    EXPECT_EQ(std::vector<std::string>(states.end() - static_cast<ptrdiff_t>(c.want.size()), states.end()), c.want)
        << c.name;
    EXPECT_FALSE(su->StateProgress());
  }
  EXPECT_THAT(LastAttr("open installer error", "error"), HasSubstr("deadline exceeded"));
  // The file is examined before an installer is started: an absent path and, below, a directory
  // end as file errors and not as install errors.
  su->install(base::Background(), dir_ + "/missing.pkg");
  EXPECT_EQ(States().back(), "file error: file error");
  std::filesystem::create_directory(dir_ + "/dir.pkg");
  su->install(base::Background(), dir_ + "/dir.pkg");
  EXPECT_EQ(States().back(), "update must be a regular file: file error");
}

}  // namespace
}  // namespace softwareupdate
