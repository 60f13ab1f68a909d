/*
 * Exercises the advertising of listening sockets, from plain values up to live broadcasts. The
 * first tests feed hand-built values and in-memory sockets to the helpers that sort, triage,
 * shorten host names and turn sockets into discoverables. The fixture tests then open real
 * loopback listeners in a server set that shares one broadcast controller with a Discovery or a
 * port notifier, so a change to the set reaches the listener before the changing call returns and
 * can be checked on the next line. System access is replaced through SetPlatform, which is global
 * state and has to be cleared after use.
 */
#include "network/discovery/discovery.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/log_testing.h"
#include "network/http/tls_testing.h"
#include "network/servers/servers.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/queries.h"
#include "specification/inmemory/records.h"

namespace network::discovery {
namespace {

using network::http::testing::Authority;
using specification::ProtocolFamily;

// The parameters are ordered by how often tests vary them, not as the aggregate is: api comes last
// here but second in the braces. Name, api, version and domain are all strings, so a swap there
// would still compile.
Discoverable D(std::string name, int64_t port, std::string domain = "local.",
               ProtocolFamily family = ProtocolFamily::kIPv4, bool localOnly = false, std::string api = "qkctl") {
  return {std::move(name), std::move(api), "1.0", std::move(domain), port, family, localOnly};
}

// Rendering to text makes list comparisons sensitive to order and readable on failure. The version
// is not part of that text, so lists differing only in version compare equal here.
std::vector<std::string> Names(const std::vector<Discoverable>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.String());
  return out;
}

TEST(Discoverable, SignatureStringAndOrder) {
  EXPECT_EQ(D("a.tcp", 8443).signature(),
            R"({"Name":"a.tcp","API":"qkctl","Version":"1.0","Domain":"local.","Port":8443,)"
            R"("ProtocolFamily":"IPv4","LocalOnly":false})");
  EXPECT_EQ(D("<x>", 1, "", ProtocolFamily(7), true).signature(),
            R"({"Name":"\u003cx\u003e","API":"qkctl","Version":"1.0","Domain":"","Port":1,)"
            R"("ProtocolFamily":"","LocalOnly":true})");

  struct Case {
    Discoverable d;
    std::string text;
  };
  // The second case covers the substitutes: an empty API prints as a dash, and a local-only entry
  // with an empty domain prints "local-only" in its place.
  const Case strings[] = {
      {D("studio", 8443), "studio (qkctl, localhost:8443, IPv4, local.)"},
      {D("studio", 8443, "", ProtocolFamily::kIPv6, true, ""), "studio (-, localhost:8443, IPv6, local-only)"},
  };
  for (const auto& c : strings) EXPECT_EQ(c.d.String(), c.text);

  // Ordered by the signature's bytes: the name first, then the port's
  // text, so 10 comes before 9.
  std::vector<Discoverable> list = {D("b", 1), D("a", 9), D("a", 10), D("a", 10, "example.com.")};
  // Domain stands ahead of Port in the signature, so the example.com. entry leads the "a" group.
  // The two local. entries then differ first at the port's text, where "1" sorts before "9".
  sortDiscoverables(list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{
                             "a (qkctl, localhost:10, IPv4, example.com.)",
                             "a (qkctl, localhost:10, IPv4, local.)",
                             "a (qkctl, localhost:9, IPv4, local.)",
                             "b (qkctl, localhost:1, IPv4, local.)",
                         }));
  EXPECT_TRUE(D("a", 9).equal(D("a", 9)));
  // Everything but the last field matches, so this fails if equality ever stops covering
  // localOnly.
  EXPECT_FALSE(D("a", 9).equal(D("a", 9, "local.", ProtocolFamily::kIPv4, true)));
}

TEST(Discoverable, Triage) {
  // The first list is what was published, the second what is wanted now: d is only in the second
  // and gets added, b only in the first and gets removed. The results come back sorted, since c
  // precedes a in the input but follows it in the output.
  auto t = triage({D("a", 1), D("b", 2), D("c", 3)}, {D("c", 3), D("a", 1), D("d", 4), D("a", 1)});
  EXPECT_EQ(Names(t.adding), std::vector<std::string>{"d (qkctl, localhost:4, IPv4, local.)"});
  // Every match is taken: the repeated current instance matches again.
  EXPECT_EQ(Names(t.unchanged), (std::vector<std::string>{
                                    "a (qkctl, localhost:1, IPv4, local.)",
                                    "a (qkctl, localhost:1, IPv4, local.)",
                                    "c (qkctl, localhost:3, IPv4, local.)",
                                }));
  EXPECT_EQ(Names(t.removing), std::vector<std::string>{"b (qkctl, localhost:2, IPv4, local.)"});
}

TEST(Discoverable, PresentationHostnames) {
  struct Case {
    std::string host;
    std::vector<std::string> domains;
    std::string want;
  };
  // The domain's trailing dot does not have to be in the host. "studiolocalexample" loses
  // "example", then "local", leaving "studio". In "studio.example.com.local" the domain is tried
  // while "local" still ends the name, so it does not match and is not tried again after "local"
  // is cut.
  const Case cases[] = {
      {"studio.local", {"local."}, "studio"},
      {"studiolocal", {"local."}, "studio"},  // plain text suffixes
      {"studio.example.com", {"example.com."}, "studio"},
      {"studio.example.com.local", {"example.com."}, "studio.example.com"},
      // Each domain in order, then "local.", cut once each where it ends the
      // name by then.
      {"studio.example.com.local.", {"example.com.", "local."}, "studio.example.com"},
      {"studiolocalexample", {"example."}, "studio"},
      {".studio.", {}, "studio"},
      {"local", {"local."}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(presentationHostname(c.host, c.domains), c.want) << c.host;
}

// Builds a socket that is ready to be advertised. Family, domains and options stay unset so that
// tests see the defaults, IPv4 and "local.", and a missing port leaves the URLs to supply one.
std::shared_ptr<specification::inmemory::Socket> Sock(std::string id, std::vector<std::string> urls,
                                                       std::optional<int64_t> port = std::nullopt) {
  auto s = std::make_shared<specification::inmemory::Socket>();
  s->PrivateUniqueID = std::move(id);
  s->PrivateURLs = std::move(urls);
  if (port) s->PrivatePort = specification::Port(*port);
  s->PrivateState = specification::SocketState::kListening;
  return s;
}

TEST(Discoverable, InstancesOfSockets) {
  base::Context ctx = base::Background();
  internal::testing::Lines lines;
  server reg{"qkctl", "1.0", false};

  auto preparing = Sock("p", {"https://127.0.0.1:1"});
  // A state that is unset, not merely different, already counts as not accepting connections.
  preparing->PrivateState.reset();
  auto missing = Sock("m", {});
  // Unset URLs and the empty list of socket "e" below are separate cases with separate log
  // messages.
  missing->PrivateURLs.reset();
  // With an empty host and only a path, this URL stands for a unix socket. It is skipped without a
  // log line, which is why three lines are expected for four skipped sockets.
  auto unix = Sock("u", {"https:///run/qk.sock"});
  auto domains = Sock("d", {"https://[::1]:8443"});
  domains->PrivateBonjourDomains = std::vector<std::string>{"example.com.", "local."};
  domains->PrivateProtocolFamily = ProtocolFamily::kIPv6;
  // No port of its own: the first URL with a port other than 0.
  auto urlPort = Sock("z", {"https://localhost", "https://127.0.0.1:0", "https://127.0.0.1:7000",
                           "https://127.0.0.1:7001"});

  // Six sockets go in and three entries come out: "d" yields one per domain, "z" a single one.
  auto got = discoverablesOfSockets(ctx, lines.Logger(), {preparing, missing, Sock("e", {}), unix, domains, urlPort},
                                    reg);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Names(*got), (std::vector<std::string>{
                             "d (qkctl, localhost:8443, IPv6, example.com.)",
                             "d (qkctl, localhost:8443, IPv6, local.)",
                             "z (qkctl, localhost:7000, IPv4, local.)",
                         }));
  auto logged = lines.Get();
  // An ASSERT, because the lines below index into the vector and would read past its end if a
  // message were absent.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_NE(logged[0].find("socket not accepting connections"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("\"socket id\"=p"), std::string::npos) << logged[0];
  EXPECT_NE(logged[1].find("socket missing URLs"), std::string::npos);
  EXPECT_NE(logged[2].find("socket has no URLs"), std::string::npos);

  // A URL that does not parse fails the whole computation.
  EXPECT_FALSE(discoverablesOfSockets(ctx, lines.Logger(), {Sock("x", {"https://[::1"})}, reg));
  // Usable in every other respect, so the error can come only from the missing identifier. Unlike
  // missing URLs, this fails the call instead of skipping the socket.
  auto noID = Sock("x", {"https://127.0.0.1:1"});
  noID->PrivateUniqueID.reset();
  auto err = discoverablesOfSockets(ctx, lines.Logger(), {noID}, reg);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "dynamic default accessor");

  // "use computer name": the host name without its domains.
  SetPlatform({.Hostname = [] { return base::Result<std::string>("studio.local"); }});
  auto named = Sock("n", {"https://127.0.0.1:1"});
  // The option replaces the socket's identifier "n" as the name: "studio.local" is shortened to
  // "studio".
  named->PrivateOptions = std::vector{specification::SocketOptions::kUseComputerName};
  got = discoverablesOfSockets(ctx, lines.Logger(), {named}, reg);
  // Cleared before the assertions, since a failing ASSERT leaves the test at once and a plain TEST
  // has no TearDown to do it.
  SetPlatform({});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Names(*got), std::vector<std::string>{"studio (qkctl, localhost:1, IPv4, local.)"});
}

// A keeper with one certificate, for the listener sets.
class Keeper : public certificate::HasCertificate {
 public:
  // Uses the authority's own certificate and key as the server certificate, so nothing has to be
  // issued.
  explicit Keeper(const Authority& a) : cert_(std::make_shared<certificate::TLSCertificate>()) {
    cert_->Certificate = {a.der};
    cert_->PrivateKey = a.key;
  }
  // Hands out the same shared certificate on each call.
  base::Result<certificate::TLSCertificateRef> SelfSignedCertificate(const base::Context&) override { return cert_; }

 private:
  std::shared_ptr<certificate::TLSCertificate> cert_;
};

// Holds one server set wired to the controller bc. A test builds its Discovery or notifier on the
// same bc, which is how it hears of sockets being added and removed.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    network::servers::SetStopTimeout(500 * base::Millisecond);
    set = network::servers::New(bc, keeper, "test", base::Logger());
  }
  // The platform is cleared first: functions installed by a test may capture its local variables,
  // which are gone by now, and RemoveAll must not run into them. Sockets a test has already
  // removed do no harm, and neither does a directory that was not created.
  void TearDown() override {
    SetPlatform({});
    if (set) (void)set->RemoveAll(ctx);
    std::filesystem::remove_all(dir);
  }

  // Opens a listener on the loopback address of the family. The tests choose no port number and
  // read the one in use back through PortOf.
  base::Error AddSocket(const std::string& id, std::vector<std::string> domains = {},
                        ProtocolFamily family = ProtocolFamily::kIPv4) {
    return set->SetNetwork(ctx, id, family, std::string(family == ProtocolFamily::kIPv6 ? "::1" : "127.0.0.1"),
                           std::nullopt, std::nullopt, nullptr, std::move(domains), {});
  }
  // Gives -1 for an unknown identifier, which no real port equals, so a comparison with it fails
  // visibly.
  int64_t PortOf(const std::string& id) {
    auto sockets = set->Sockets(ctx);
    for (auto& s : sockets.value()) {
      if (s->PrivateUniqueID->value == id) return *socketPort(ctx, *s);
    }
    return -1;
  }

  // What one run of the apply function received, kept as text because the lists arrive by
  // reference.
  struct Call {
    std::vector<std::string> adding, unchanged, removing;
  };
  // The closure holds the fixture's address and reports success, so what it is handed ends up in
  // published().
  applyFunc Recorder() {
    return [this](const base::Context&, const std::vector<Discoverable>& a, const std::vector<Discoverable>& u,
                  const std::vector<Discoverable>& r) {
      calls.push_back({Names(a), Names(u), Names(r)});
      return base::Error();
    };
  }

  // Declaration order matters from here on: keeper is built from ca, and members are destroyed in
  // reverse, so the set goes before the controller and keeper it was created with.
  Authority ca = Authority::Make("ca");
  Keeper keeper{ca};
  broadcast::BroadcastController bc{"test", nullptr, base::Logger()};
  internal::testing::Lines lines;
  base::Context ctx = base::Background();
  std::unique_ptr<network::servers::Servers> set;
  std::vector<Call> calls;
  // The process id keeps test processes running side by side out of each other's directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qk-discovery-" + std::to_string(::getpid()));
};

TEST_F(DiscoveryTest, FollowsTheSetUntilShutdown) {
  Discovery discovery(bc, lines.Logger(), std::string(kServiceType), Recorder());
  // A unix socket is never advertised, and says nothing.
  std::filesystem::create_directories(dir);
  ASSERT_FALSE(set->SetLocal(ctx, "local", (dir / "s.sock").string()));
  // Add publishes straight away, so there is one call even though the unix socket leaves all three
  // lists empty.
  ASSERT_FALSE(discovery.Add(ctx, *set, "qkctl", "1.0", false));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].adding.empty() && calls[0].unchanged.empty() && calls[0].removing.empty());
  EXPECT_TRUE(lines.Get().empty());
  // A refused second Add must not publish either, hence the unchanged call count.
  EXPECT_EQ(discovery.Add(ctx, *set, "qkctl", "1.0", false).Message(), "already added");
  EXPECT_EQ(calls.size(), 1u);

  // Each broadcast of the set republishes everything.
  ASSERT_FALSE(AddSocket("a.tcp"));
  std::string a = "a.tcp (qkctl, localhost:" + std::to_string(PortOf("a.tcp")) + ", IPv4, local.)";
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].adding, std::vector<std::string>{a});
  EXPECT_EQ(Names(discovery.published()), std::vector<std::string>{a});
  // The message text plays no part; a post in the set's name is enough. Nothing has changed, so
  // "a" moves from adding to unchanged.
  bc.Post(ctx, set->Self(), "anything");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].unchanged, std::vector<std::string>{a});
  EXPECT_EQ(lines.With("unchanged discoverable").size(), 1u);

  // Shutdown withdraws by running the apply function once more with the published entries as
  // removing. The second Shutdown has nothing left to withdraw and makes no call.
  ASSERT_FALSE(discovery.Shutdown(ctx));
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].removing, std::vector<std::string>{a});
  EXPECT_TRUE(discovery.published().empty());
  ASSERT_FALSE(discovery.Shutdown(ctx));
  EXPECT_EQ(calls.size(), 4u);
  // Later broadcasts publish nothing.
  ASSERT_FALSE(AddSocket("b.tcp"));
  // The apply function does still run for this broadcast, so the proof lies in its three empty
  // lists and not in the call count.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_TRUE(calls[4].adding.empty() && calls[4].unchanged.empty() && calls[4].removing.empty());
}

// A Register that records its calls and the responders' shutdowns.
struct FakeRegister {
  struct Registration {
    std::string instance, service, domain;
    int64_t port;
    std::vector<std::string> text;
    std::vector<std::string> ifaces;
  };
  // Keeps a plain pointer to its FakeRegister, which therefore has to outlive the Discovery owning
  // the responders. Tests declare the fake first for that reason.
  struct Fake : Responder {
    explicit Fake(FakeRegister* r, std::string name) : reg(r), name(std::move(name)) {}
    void Shutdown() override { reg->stopped.push_back(name); }
    FakeRegister* reg;
    std::string name;
  };
  std::vector<Registration> registered;
  std::vector<std::string> stopped;

  // Builds a platform whose Register writes into this object. The two interfaces have disjoint
  // traits, "lo" loopback without multicast and "v0" the reverse, so a name alone tells which kind
  // was selected.
  Platform Use(std::string host) {
    Platform p;
    p.Hostname = [host] { return base::Result<std::string>(host); };
    p.Interfaces = [] {
      std::vector<base::Interface> all(2);
      all[0].Name = "lo";
      all[0].Flags = base::kFlagUp | base::kFlagLoopback;
      all[1].Name = "v0";
      all[1].Flags = base::kFlagUp | base::kFlagMulticast;
      return base::Result<std::vector<base::Interface>>(all);
    };
    p.Register = [this](const std::string& instance, std::string_view service, const std::string& domain,
                        int64_t port, std::vector<std::string> text,
                        std::vector<base::Interface> ifaces) -> base::Result<std::unique_ptr<Responder>> {
      std::vector<std::string> names;
      for (auto& i : ifaces) names.push_back(i.Name);
      registered.push_back({instance, std::string(service), domain, port, text, names});
      return std::make_unique<Fake>(this, instance);
    };
    return p;
  }
};

TEST_F(DiscoveryTest, PublishesOneResponderPerLabel) {
  FakeRegister fake;
  SetPlatform(fake.Use("studio"));
  Discovery discovery(bc, lines.Logger(), std::string(kServiceType), zeroConfPublish);
  ASSERT_FALSE(AddSocket("v6", {}, ProtocolFamily::kIPv6));
  ASSERT_FALSE(discovery.Add(ctx, *set, "qkctl", "1.0", false));
  ASSERT_EQ(fake.registered.size(), 1u);
  // Refers into the vector, so r must not be used once another registration or clear() has changed
  // it.
  const auto& r = fake.registered[0];
  EXPECT_EQ(r.instance, "v6");
  EXPECT_EQ(r.service, "_qk._tcp");
  EXPECT_EQ(r.domain, "local.");
  EXPECT_EQ(r.port, PortOf("v6"));
  EXPECT_EQ(r.text, (std::vector<std::string>{"txtvers=1", "api=qkctl", "vers=1.0", "pf=6"}));
  EXPECT_TRUE(r.ifaces.empty());  // every multicast interface
  // A copy, to compare with after later publications have failed.
  auto before = discovery.published();
  ASSERT_EQ(before.size(), 1u);

  // One socket in two domains: one label, so the second is a duplicate, on
  // every publication; what was published stays.
  ASSERT_FALSE(AddSocket("two", {"local.", "example.com."}));  // the set's own call succeeds
  // Adding "two" has already caused one publication. Clearing both records leaves just the one
  // triggered by the post below.
  fake.registered.clear();
  fake.stopped.clear();
  bc.Post(ctx, set->Self(), "again");
  // Three entries are wanted, "two" in both domains and "v6", but two registrations arrive: the
  // repeated label is turned away before Register, and "v6" after it is still registered.
  ASSERT_EQ(fake.registered.size(), 2u);
  EXPECT_EQ(fake.registered[0].instance, "two");
  EXPECT_EQ(fake.registered[0].domain, "example.com.");  // it sorts first
  EXPECT_EQ(fake.registered[0].text.back(), "pf=4");
  EXPECT_EQ(fake.registered[1].instance, "v6");
  // Every responder of the last publication was stopped first.
  EXPECT_EQ(fake.stopped, (std::vector<std::string>{"two", "v6"}));
  EXPECT_EQ(Names(discovery.published()), Names(before));

  // A local-only set publishes on the loopback interfaces alone.
  auto local = network::servers::New(bc, keeper, "local", base::Logger());
  // This second set shares the controller, and the discovery publishes the sockets of both sets
  // together.
  ASSERT_FALSE(local->SetNetwork(ctx, "loop", ProtocolFamily::kIPv4, std::string("127.0.0.1"), std::nullopt,
                                 std::nullopt, nullptr, {}, {}));
  fake.registered.clear();
  // The error stems from the first set's duplicate, not from the set being added, and it does not
  // keep "loop" from being registered.
  EXPECT_EQ(discovery.Add(ctx, *local, "qkctl", "1.0", true).Message(), "duplicate discoverable: two");
  // Looked up by name because the registrations also include the first set's labels.
  auto loop = std::find_if(fake.registered.begin(), fake.registered.end(),
                           [](const auto& x) { return x.instance == "loop"; });
  ASSERT_NE(loop, fake.registered.end());
  EXPECT_EQ(loop->ifaces, std::vector<std::string>{"lo"});
  ASSERT_FALSE(local->RemoveAll(ctx));
  ASSERT_FALSE(set->RemoveAll(ctx));
  ASSERT_FALSE(discovery.Shutdown(ctx));
}

TEST_F(DiscoveryTest, RegistrationErrorsAreGathered) {
  // A host name that is only a domain gives an empty label, which the
  // responder refuses.
  Platform p;
  // "local" is cut down to an empty string, and the socket below takes its name from the host, so
  // its label is empty.
  p.Hostname = [] { return base::Result<std::string>("local"); };
  SetPlatform(p);
  ASSERT_FALSE(set->SetNetwork(ctx, "c", ProtocolFamily::kIPv4, std::string("127.0.0.1"), std::nullopt, std::nullopt,
                               nullptr, {}, {specification::SocketOptions::kUseComputerName}));
  Discovery discovery(bc, lines.Logger(), std::string(kServiceType), zeroConfPublish);
  EXPECT_EQ(discovery.Add(ctx, *set, "qkctl", "1.0", false).Message(), "missing service instance name");
  EXPECT_TRUE(discovery.published().empty());

  // The interfaces cannot be listed: the publication ends at once.
  p.Interfaces = [] { return base::Result<std::vector<base::Interface>>(std::unexpected(base::New("no list"))); };
  SetPlatform(p);
  // Called directly to get at the returned error, which a post through bc does not show. The
  // message is "no list" alone, without the empty label's error, so no registration was attempted.
  EXPECT_EQ(discovery.BroadcasterDidNotify(ctx, bc, set->Self(), "x", {}).Message(), "no list");
  ASSERT_FALSE(set->RemoveAll(ctx));
}

class NotifyTest : public DiscoveryTest {
 protected:
  platform::testing::StandInMachine machine;
};

TEST_F(NotifyTest, HandsOverTheFirstPort) {
  // Created while the set is still empty, so the first hand-over is caused by the broadcast for
  // "b".
  auto notify = NewNotify(bc, lines.Logger(), "kivo.tarnwick.Local", *set);
  ASSERT_FALSE(AddSocket("b"));
  int64_t first = PortOf("b");
  ASSERT_TRUE(machine.AwaitJournal("\"effect\":\"port\""));
  EXPECT_NE(machine.JournalWith("\"effect\":\"port\"")[0].find("\"port\":\"" + std::to_string(first) + "\""),
            std::string::npos);
  EXPECT_EQ(notify->port(), first);
  EXPECT_EQ(lines.With("notified for port").size(), 1u);

  // The same port again: nothing is called.
  bc.Post(ctx, set->Self(), "again");
  EXPECT_EQ(lines.With("notified for port").size(), 1u);

  // A socket that sorts first brings its port: the first hand-over is
  // revoked (its process reaped) before the second.
  ASSERT_FALSE(AddSocket("a"));
  // "a" sorts ahead of "b", and the notifier follows the first entry's port.
  int64_t second = PortOf("a");
  EXPECT_EQ(lines.With("revoking port notify").size(), 1u);
  EXPECT_EQ(lines.With("msg=close").size(), 1u);
  ASSERT_TRUE(machine.AwaitJournal("\"effect\":\"port\"", 2));
  EXPECT_NE(machine.JournalWith("\"effect\":\"port\"")[1].find("\"port\":\"" + std::to_string(second) + "\""),
            std::string::npos);
  EXPECT_EQ(notify->port(), second);

  // The sockets go one by one: b's port again, then none: revoked.
  ASSERT_FALSE(set->RemoveAll(ctx));
  // Counted over the whole test, the revocations are b to a, a back to b, and b to none; the
  // hand-overs are b, a and b again.
  EXPECT_EQ(lines.With("revoking port notify").size(), 3u);
  EXPECT_EQ(lines.With("notified for port").size(), 3u);
  EXPECT_EQ(notify->port(), 0);
  // The port is already 0, so destroying the notifier has nothing to revoke and the count stays at
  // 3.
  notify->reset();
  EXPECT_EQ(lines.With("revoking port notify").size(), 3u);
}

TEST_F(NotifyTest, NotSupportedIsRetriedAtTheNextBroadcast) {
  int refusals = 1;
  SetPlatform({.Notify = [&](const base::Context& c, std::string_view name, int port, const base::Logger& log)
                   -> base::Result<std::unique_ptr<platform::notifyRun>> {
    // The counter goes from 1 to 0 on the first call, which is refused; later calls find it at 0
    // or below and pass through to the real Notify.
    if (refusals-- > 0) return std::unexpected(platform::ErrNotSupported);
    return platform::Notify(c, name, port, log);
  }});
  auto notify = NewNotify(bc, lines.Logger(), "kivo.tarnwick.Local", *set);
  ASSERT_FALSE(AddSocket("a"));
  EXPECT_EQ(lines.With("ignoring notify of port").size(), 1u);
  // The refused port is not remembered. If it were, the next broadcast would take it for the same
  // port and call nothing.
  EXPECT_EQ(notify->port(), 0);
  bc.Post(ctx, set->Self(), "again");
  EXPECT_EQ(notify->port(), PortOf("a"));
  ASSERT_TRUE(machine.AwaitJournal("\"effect\":\"port\""));
  // Shutdown revokes the one hand-over that succeeded. The refused attempt left nothing to revoke,
  // so the count is 1.
  ASSERT_FALSE(notify->Shutdown(ctx));
  EXPECT_EQ(notify->port(), 0);
  EXPECT_EQ(lines.With("revoking port notify").size(), 1u);
}

}  // namespace
}  // namespace network::discovery
