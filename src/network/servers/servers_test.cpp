#include "network/servers/servers.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "base/exec/exec.h"
#include "base/http/io.h"
#include "base/wait_testing.h"
#include "persistence/persistence_testing.h"
#include "internal/log_testing.h"
#include "network/connection/connection.h"
#include "network/http/client.h"
#include "network/http/server.h"
#include "network/http/tls_testing.h"
#include "specification/inmemory/records.h"

namespace network::servers {
namespace {

using network::http::testing::Authority;
using network::http::testing::Get;
using network::http::testing::Opts;

// A certificate source under the test's control: Use swaps the certificate and the fail flag makes
// the next lookups return an error. Neither tells the servers anything; a test has to post the
// change itself.
class FakeKeeper : public certificate::HasCertificate {
 public:
  explicit FakeKeeper(const Authority& a) { Use(a); }
  void Use(const Authority& a) {
    // A new object is made for each authority instead of editing the current one, so a reference
    // handed out earlier still shows the old certificate and key.
    auto c = std::make_shared<certificate::TLSCertificate>();
    c->Certificate = {a.der};
    c->PrivateKey = a.key;
    cert_ = c;
  }
  base::Result<certificate::TLSCertificateRef> SelfSignedCertificate(const base::Context&) override {
    // Checked before the certificate is returned, so a keeper that already holds a usable one can
    // still be made to fail halfway through a test.
    if (fail) return std::unexpected(base::New("keeper failed"));
    return cert_;
  }
  bool fail = false;

 private:
  certificate::TLSCertificateRef cert_;
};

// Keeps the names of the notifications in the order they arrive, so tests can check both how many
// were posted and which came first. It never returns an error.
class Counter : public broadcast::Observer {
 public:
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info&) override {
    // The name arrives as a view, so it is copied into a string that stays valid after the call.
    names.emplace_back(name);
    return {};
  }
  std::vector<std::string> names;
};

// Gives each test a fresh set with two handlers, /hello and /panic, and no sockets. Tests add the
// sockets they need, so they can change ctx or register more handlers before that.
class ServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short stop timeout keeps tests that stop sockets with connections still open from running
    // long.
    SetStopTimeout(500 * base::Millisecond);
    set = New(bc, keeper, "test", lines.Logger());
    set->SetDefaultRights({specification::AuthorisationRule::kUniversal});
    // Registered for set->Self(), the identity the set posts under, and done before any socket is
    // added so that the first "didset" is recorded too.
    bc.AddObserver(&posts, set->Self());
    // Answers with what the connection layer put into the request's context: session state, number
    // of default rights and local address. The first request of a session finds no "seen" value,
    // answers "first" and stores it; later ones with the same session answer "again". Tests use
    // that word to tell whether a session survived.
    set->Handle("GET /hello", [](base::http::ResponseWriter& w, base::http::Request& r) {
      auto md = *network::connection::Metadata(r.Context());
      auto rights = *network::connection::DefaultRights(r.Context());
      auto conn = *network::connection::Conn(r.Context());
      std::string seen = md->Value("seen") ? "again" : "first";
      md->Set("seen", true);
      (void)w.Write(seen + " " + std::to_string(rights.size()) + " " + (conn ? conn->LocalAddr() : "none"));
    });
    set->Handle("GET /panic", [](base::http::ResponseWriter&, base::http::Request&) {
      throw std::runtime_error("boom");
    });
  }
  void TearDown() override {
    // The observation was registered with set->Self(), so it is dropped while the set still
    // exists. The folder goes last, once the set that may have a socket file in it is gone.
    bc.RemoveObservationsBy(&posts);
    set.reset();
    std::filesystem::remove_all(dir);
  }

  // Shortens SetNetwork for the tests. A missing family becomes the value-initialised
  // ProtocolFamily, which stands for "unset", while a missing port stays missing and is not turned
  // into 0. The returned error is true when something failed, hence ASSERT_FALSE around successful
  // calls.
  base::Error Add(const std::string& id, std::optional<specification::ProtocolFamily> family,
                  std::optional<std::string> iface, std::optional<int64_t> port,
                  std::vector<std::string> domains = {}, std::shared_ptr<specification::SSL> ssl = nullptr) {
    return set->SetNetwork(ctx, id, family.value_or(specification::ProtocolFamily()), std::move(iface),
                           port ? std::optional<specification::Port>(*port) : std::nullopt, std::nullopt, ssl,
                           std::move(domains), {});
  }

  // Looks a socket up by id in a new listing on each call, so the result shows the set as it is
  // now. Null means that no socket has the id; a listing that fails also gives null but marks the
  // test as failed.
  std::shared_ptr<specification::inmemory::Socket> Socket(const std::string& id) {
    auto all = set->Sockets(ctx);
    EXPECT_TRUE(all) << all.error().Message();
    if (!all) return nullptr;
    for (auto& s : *all) {
      if (s->PrivateUniqueID && s->PrivateUniqueID->value == id) return s;
    }
    return nullptr;
  }
  // Gives the first URL of the socket, with the port it really listens on, or an empty text if the
  // socket or its URLs are missing.
  std::string URL(const std::string& id) {
    auto s = Socket(id);
    if (!s || !s->PrivateURLs || s->PrivateURLs->empty()) return "";
    return s->PrivateURLs->front();
  }

  // The order of the members matters: they are destroyed from last to first, so set goes before
  // the posts, lines, bc and keeper it was given or is observed by, even if TearDown did not run
  // to its end.
  Authority ca = Authority::Make("ca");
  FakeKeeper keeper{ca};
  broadcast::BroadcastController bc{"test", nullptr, base::Logger()};
  internal::testing::Lines lines;
  Counter posts;
  base::Context ctx = base::Background();
  std::unique_ptr<Servers> set;
  // The process id keeps test runs at the same time out of each other's folder. The folder is not
  // created here; a test that needs it does so.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qk-servers-" + std::to_string(::getpid()));
};

// A socket's handshakes have a short deadline of their own and a cap well
// under the served connections': a hello that never finishes holds its
// place for a few seconds at most, and the request's head still has its
// whole time after a handshake.
TEST(SocketServerOptions, AHandshakeHasAShortDeadlineOfItsOwn) {
  const network::http::ServerOptions o = SocketServerOptions();
  EXPECT_GT(o.handshake_timeout.Seconds(), 0);
  EXPECT_LE(o.handshake_timeout.Seconds(), 3);
  EXPECT_LT(o.handshake_timeout.Seconds(), o.read_header_timeout.Seconds());
  EXPECT_GT(o.max_handshakes, 0);
  // The division is on integers: for 1,024 connections at most 256 handshakes pass, for 717 at
  // most 179.
  EXPECT_LE(o.max_handshakes, o.max_conns / 4);
}

// A socket's caps fit the descriptors the process may open, beside a
// reserve: the usual soft limit of 1,024 holds no 1,024 connections and 256
// handshakes (they ran out at some 988 connections, before any cap). The
// daemon raises the soft limit to the hard one first.
TEST(ConnectionLimits, FitTheDescriptorsBesideAReserve) {
  struct Case {
    int64_t descriptors;
    int connections, handshakes;
  };
  // Each pair shows what is left after the reserve, with a fifth, rounded down, for handshakes.
  // For 1,024 descriptors 128 stay free and 896 are shared: 179 handshakes and 717 connections.
  // For 100 only half is shared: 10 and 40. From 2,048 on the pair stays at 1,024 and 256, however
  // many descriptors there are.
  for (const Case& c : {Case{1024, 717, 179}, Case{2048, 1024, 256}, Case{20000, 1024, 256}, Case{256, 103, 25},
                        Case{100, 40, 10}}) {
    const ConnectionLimits l = LimitsFor(c.descriptors);
    EXPECT_EQ(l.connections, c.connections) << c.descriptors;
    EXPECT_EQ(l.handshakes, c.handshakes) << c.descriptors;
  }
  // The limit belongs to the whole process, so the old one is kept and put back before the results
  // are checked.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // The soft limit may not exceed the hard one, so a hard limit under 1,024 is used as it is;
  // otherwise setrlimit would refuse the pair.
  low.rlim_cur = std::min<rlim_t>(1024, old.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const ConnectionLimits fitted = FitToDescriptors();
  rlimit now{};
  // Read before the old limit is restored, as this is the only moment at which the raised soft
  // limit can be seen.
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  (void)::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);
  EXPECT_EQ(fitted.descriptors, static_cast<int64_t>(old.rlim_max));
  // Asked for after the old soft limit is back, yet the caps are expected to follow the hard
  // limit.
  const network::http::ServerOptions o = SocketServerOptions();
  EXPECT_EQ(o.max_conns, LimitsFor(static_cast<int64_t>(old.rlim_max)).connections);
  EXPECT_EQ(o.max_handshakes, LimitsFor(static_cast<int64_t>(old.rlim_max)).handshakes);
}

// Equal compares the new description (left) against the running one (right).
TEST(Signature, EqualIgnoresOrderButNotPresence) {
  using specification::ProtocolFamily;
  using specification::SocketOptions;
  using specification::SSLAllowances;
  // Builds the same full network description on each call and lets edit change it, so a case
  // differs from the baseline only in what its own lambda touches.
  auto net = [](std::function<void(Signature&)> edit = nullptr) {
    Signature s;
    s.ProtocolFamily = ProtocolFamily::kIPv4;
    s.Interface = "127.0.0.1";
    s.Port = specification::Port(8443);
    s.BonjourDomains = {"a.", "b."};
    s.Options = {SocketOptions(1), SocketOptions(2)};
    if (edit) edit(s);
    return s;
  };
  // The same pattern for TLS options. Each call makes a separate object, so two equal results
  // prove a comparison by content and not by pointer.
  auto ssl = [](std::function<void(specification::inmemory::SSL&)> edit = nullptr) {
    auto s = std::make_shared<specification::inmemory::SSL>();
    s->PrivateKeychain = "System";
    s->PrivatePeerName = "peer";
    s->PrivateAllow = std::vector{SSLAllowances(1), SSLAllowances(2)};
    s->PrivateLevel = specification::SSLLevel::kNegotiated;
    if (edit) edit(*s);
    return s;
  };
  auto local = [](std::string path) {
    Signature s;
    s.isLocal = true;
    s.localAddress = std::move(path);
    return s;
  };
  auto withSSL = [&](std::shared_ptr<specification::inmemory::SSL> x) {
    return net([x](Signature& s) { s.SSL = x; });
  };
  // The rows fix a few fine points. Domains match when the counts agree and each new one is among
  // the running ones: {a., a.} equals a running {a., b.}, but not the other way round, as b. is
  // then missing. Allowances are stricter: {1, 1} against {1, 2} is unequal. An unset value
  // differs from a set one, even from port 0 or an empty list.
  struct Case {
    std::string name;
    Signature left, right;
    bool want;
  } cases[] = {
      {"same description", net(), net(), true},
      {"domains and options reordered", net([](Signature& s) {
         s.BonjourDomains = {"b.", "a."};
         s.Options = {SocketOptions(2), SocketOptions(1)};
       }),
       net(), true},
      {"one domain fewer", net([](Signature& s) { s.BonjourDomains = {"a."}; }), net(), false},
      {"new domains all among the running ones", net([](Signature& s) { s.BonjourDomains = {"a.", "a."}; }), net(),
       true},
      {"running domains not all among the new ones", net(), net([](Signature& s) { s.BonjourDomains = {"a.", "a."}; }),
       false},
      {"other family", net([](Signature& s) { s.ProtocolFamily = ProtocolFamily::kIPv6; }), net(), false},
      {"interface unset on one side", net([](Signature& s) { s.Interface.reset(); }), net(), false},
      {"port 0 against no port", net([](Signature& s) { s.Port = specification::Port(0); }),
       net([](Signature& s) { s.Port.reset(); }), false},
      {"service set on one side", net([](Signature& s) { s.Service = "_qk._tcp"; }), net(), false},
      {"TLS options on one side", withSSL(ssl()), net(), false},
      {"equal TLS options, allowances reordered",
       withSSL(ssl([](auto& x) { x.PrivateAllow = std::vector{SSLAllowances(2), SSLAllowances(1)}; })),
       withSSL(ssl()), true},
      {"other peer name", withSSL(ssl([](auto& x) { x.PrivatePeerName = "other"; })), withSSL(ssl()), false},
      {"peer name unset on one side", withSSL(ssl([](auto& x) { x.PrivatePeerName.reset(); })), withSSL(ssl()),
       false},
      {"allowances unset against empty", withSSL(ssl([](auto& x) { x.PrivateAllow.reset(); })),
       withSSL(ssl([](auto& x) { x.PrivateAllow.emplace(); })), false},
      {"allowances of the same length, other values",
       withSSL(ssl([](auto& x) { x.PrivateAllow = std::vector{SSLAllowances(1), SSLAllowances(1)}; })),
       withSSL(ssl()), false},
      {"other level", withSSL(ssl([](auto& x) { x.PrivateLevel = specification::SSLLevel::kTLSv1; })),
       withSSL(ssl()), false},
      {"other keychain", withSSL(ssl([](auto& x) { x.PrivateKeychain = "login"; })), withSSL(ssl()), false},
      {"local sockets on one path", local("/run/a.sock"), local("/run/a.sock"), true},
      {"local sockets on two paths", local("/run/a.sock"), local("/run/b.sock"), false},
      {"local against network", local(""), Signature(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left.Equal(&c.right), c.want) << c.name;
  }
  // The remaining edges: a signature equals itself, never equals null, and two absent sets of TLS
  // options count as equal.
  Signature one = net();
  EXPECT_TRUE(one.Equal(&one));
  EXPECT_FALSE(one.Equal(nullptr));
  EXPECT_TRUE(sslEqual(nullptr, nullptr));
}

TEST_F(ServersTest, ServesBothFamiliesWithTheSessionCookie) {
  ASSERT_FALSE(Add("a.v4", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt));
  ASSERT_FALSE(Add("b.v6", specification::ProtocolFamily::kIPv6, "::1", std::nullopt));
  // Checked right after the calls without waiting, so the notification must have been delivered by
  // the time SetNetwork returns.
  EXPECT_EQ(posts.names, (std::vector<std::string>{"api.servers.didset", "api.servers.didset"}));
  std::string v4 = URL("a.v4"), v6 = URL("b.v6");
  // No port was asked for, so the system picks one; the pattern refuses 0, which would mean that
  // the URL shows the request and not the bound port. An IPv6 address needs its brackets here.
  EXPECT_THAT(v4, ::testing::MatchesRegex(R"(https://127\.0\.0\.1:[1-9][0-9]*)")) << v4;
  EXPECT_THAT(v6, ::testing::MatchesRegex(R"(https://\[::1\]:[1-9][0-9]*)")) << v6;
  EXPECT_FALSE(Socket("a.v4")->PrivatePort.has_value());  // the chosen port is not the description's
  EXPECT_EQ(Socket("a.v4")->PrivateTimeOut->value, 30);

  // Each round starts with a new client and so with an empty cookie jar, which is why "first" is
  // expected again for HTTP/1.1 after the h2 round.
  for (bool http2 : {true, false}) {
    network::http::Client client(Opts(ca.pem, http2));
    auto first = Get(client, v4 + "/hello");
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_EQ(first->second, "first 1 " + v4.substr(8));
    std::string cookie = first->first.header.Get("Set-Cookie");
    EXPECT_THAT(cookie, ::testing::MatchesRegex("qk=[^;]+; Path=/; HttpOnly; Secure; SameSite=Strict; Partitioned"))
        << cookie;
    auto again = Get(client, v4 + "/hello");  // the jar sends the cookie back
    ASSERT_TRUE(again);
    EXPECT_EQ(again->second, "again 1 " + v4.substr(8));
    EXPECT_FALSE(again->first.header.Has("Set-Cookie"));
    // The session outlives its connection: a new client carrying the cookie.
    network::http::Client other(Opts(ca.pem, http2));
    auto req = *base::http::NewRequest("GET", v4 + "/hello");
    // A request carries only the name and value of a cookie, so everything from the first
    // semicolon on, such as Path and HttpOnly, is cut off.
    req.header.Set("Cookie", cookie.substr(0, cookie.find(';')));
    auto resp = other.Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(*base::io::ReadAll(*resp->body), "again 1 " + v4.substr(8));
    (void)resp->body->Close();

    // An exception thrown by a handler ends as a 500 for that request, and the server must live
    // on: the second round uses the same socket again.
    auto panic = Get(client, v6 + "/panic");
    ASSERT_TRUE(panic);
    EXPECT_EQ(panic->first.status_code, 500);
  }
  // One log line for each of the two rounds of the loop.
  EXPECT_EQ(lines.With("recovery from panic").size(), 2u);

  // This client trusts another authority only, so the handshake fails and there is no response at
  // all.
  network::http::Client stranger(Opts(Authority::Make("other").pem));
  EXPECT_FALSE(Get(stranger, v4 + "/hello"));
}

// The head (HTTP/1.1) or header list (h2) is capped at 64 KiB. An h2 client
// learns the cap from the server's settings and gives the request up itself;
// a server that did not announce it would have to answer 431.
TEST_F(ServersTest, RequestHeadsPastSixtyFourKiBAreRefused) {
  ASSERT_FALSE(Add("s", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt));
  // The limit is 65,536 bytes for all headers together. Two of 31,000 make 62,000 and leave room
  // for the rest of the head; two of 33,000 make 66,000 and are too much, though each alone would
  // fit.
  struct Case {
    bool http2;
    int each;  // two headers of this size: a single field past 64 KiB is an h2 compression error
    int want;  // 0: the request never reaches the server's handler
  } cases[] = {
      {false, 31000, 200}, {false, 33000, 431}, {true, 31000, 200}, {true, 33000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.http2 ? "h2 " : "http/1.1 ") + std::to_string(c.each));
    network::http::Client client(Opts(ca.pem, c.http2));
    auto req = *base::http::NewRequest("GET", URL("s") + "/hello");
    req.header.Set("X-A", std::string(c.each, 'a'));
    req.header.Set("X-B", std::string(c.each, 'b'));
    auto resp = client.Do(req);
    // An h2 client may give up by itself, which shows as an error without a response. Should a
    // response come all the same, only 431 is accepted.
    if (c.want == 0) {
      if (resp) {
        EXPECT_EQ(resp->status_code, 431);
      }
      continue;
    }
    ASSERT_TRUE(resp) << resp.error().Message();
    (void)base::io::ReadAll(*resp->body);
    (void)resp->body->Close();
    EXPECT_EQ(resp->status_code, c.want);
  }
}

// The context given to the addition reaches every request: its values, and
// its end.
TEST_F(ServersTest, TheAddingContextReachesEveryRequest) {
  struct Tag {
    using Type = std::string;
  };
  auto [withValue, cancel] = base::WithCancel(base::WithValue<Tag>(base::Background(), "start-up"));
  // Add passes ctx on to SetNetwork, so the replacement has to happen before the socket is added.
  ctx = withValue;
  std::promise<void> entered;
  set->Handle("GET /wait", [&](base::http::ResponseWriter& w, base::http::Request& r) {
    // Held by a shared pointer because the callback may run after the handler has given up waiting
    // and returned; it must not touch a destroyed promise.
    auto ended = std::make_shared<std::promise<void>>();
    base::AfterFunc(r.Context(), [ended] { ended->set_value(); });
    entered.set_value();
    // The wait is bounded, so a context that never ends gives the answer " live" and a failed
    // comparison instead of a test that hangs.
    bool done = ended->get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const std::string* tag = r.Context().Value<Tag>();
    (void)w.Write((tag ? *tag : "none") + (done ? " ended" : " live"));
  });
  ASSERT_FALSE(Add("s", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt));
  network::http::Client client(Opts(ca.pem, false));
  // Sent from another thread, since the request stays open until this thread cancels the context.
  auto got = std::async(std::launch::async, [&] { return Get(client, URL("s") + "/wait"); });
  // Cancelling only after the handler has started proves that the end reaches a request in flight,
  // and not merely that later requests are refused.
  base::testing::ReadyOrEnd(entered.get_future(), "the handler to be entered");
  cancel();
  auto resp = got.get();
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->second, "start-up ended");
}

TEST_F(ServersTest, EqualDescriptionsKeepRunningOthersRestart) {
  ASSERT_FALSE(Add("s", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt, {"a.", "b."}));
  std::string url = URL("s");
  network::http::Client client(Opts(ca.pem));
  ASSERT_TRUE(Get(client, url + "/hello"));

  // The same domains in another order are an equal description: no second notification, the same
  // port, and the session still known, so the socket was never restarted.
  ASSERT_FALSE(Add("s", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt, {"b.", "a."}));
  EXPECT_EQ(posts.names.size(), 1u);
  EXPECT_EQ(URL("s"), url);
  auto same = Get(client, url + "/hello");
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->second.starts_with("again")) << same->second;

  // Options on one side only make the signatures unequal, so this time the running socket is
  // replaced, and the removal is posted before the new start.
  auto ssl = std::make_shared<specification::inmemory::SSL>();
  ssl->PrivatePeerName = "peer";
  ASSERT_FALSE(Add("s", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt, {"a.", "b."}, ssl));
  EXPECT_EQ(posts.names,
            (std::vector<std::string>{"api.servers.didset", "api.servers.didremove", "api.servers.didset"}));
  std::string restarted = URL("s");
  EXPECT_NE(restarted, url);
  // New cookie keys: the old cookie is refused and a new session begins.
  auto fresh = Get(client, restarted + "/hello");
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_TRUE(fresh->second.starts_with("first")) << fresh->second;
  EXPECT_TRUE(fresh->first.header.Has("Set-Cookie"));
  EXPECT_EQ(lines.With("metadata session discarded").size(), 1u);

  // An unknown id is an error for Remove, whereas RemoveAll on an empty set succeeds.
  EXPECT_EQ(set->Remove(ctx, "nope").Message(), "unknown id: \"nope\"");
  ASSERT_FALSE(set->Remove(ctx, "s"));
  ASSERT_FALSE(posts.names.empty());
  EXPECT_EQ(posts.names.back(), "api.servers.didremove");
  EXPECT_EQ(Socket("s"), nullptr);
  EXPECT_FALSE(set->RemoveAll(ctx));  // empty: success
}

// A socket removed while one of its requests is in flight (as a request
// that removes its own socket is): Remove waits for no connection, the
// address is free for a successor at once, and the request still gets its
// answer.
TEST_F(ServersTest, RemoveWaitsForNoConnection) {
  // entered tells the test that the request has reached the handler; release lets the handler
  // finish. Between the two the request is known to be in flight.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> handlerDone = false;
  set->Handle("GET /slow", [&](base::http::ResponseWriter& w, base::http::Request&) {
    entered.set_value();
    // The limit matters when an assertion ends the test early: the future from std::async waits
    // for its thread when destroyed, and without a limit the handler would never let it finish.
    released.wait_for(std::chrono::seconds(10));
    handlerDone = true;
    (void)w.Write("slow");
  });
  ASSERT_FALSE(Add("s", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt));
  std::string url = URL("s");
  // The port follows the last colon of the URL; it is needed to ask for exactly the same address
  // again.
  int64_t port = std::stoll(url.substr(url.rfind(':') + 1));
  network::http::Client client(Opts(ca.pem));
  auto answer = std::async(std::launch::async, [&] { return Get(client, url + "/slow"); });
  base::testing::ReadyOrEnd(entered.get_future(), "the handler to be entered");

  ASSERT_FALSE(set->Remove(ctx, "s"));
  // The handler is still waiting at this point, so a false flag shows that Remove returned without
  // waiting for it.
  EXPECT_FALSE(handlerDone);
  EXPECT_EQ(Socket("s"), nullptr);
  // Binding the same port only works if the old listener is closed already, even though one of its
  // connections is still open.
  ASSERT_FALSE(Add("next", specification::ProtocolFamily::kIPv4, "127.0.0.1", port));
  EXPECT_EQ(URL("next"), url);

  release.set_value();
  auto got = answer.get();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->first.status_code, 200);
  EXPECT_EQ(got->second, "slow");
  // A new client has no connection to the removed socket, so this request has to reach the
  // successor.
  EXPECT_TRUE(Get(network::http::Client(Opts(ca.pem)), url + "/hello"));
}

TEST_F(ServersTest, AddressesOfUnsetFamiliesAndLocalSockets) {
  ASSERT_FALSE(Add("any", std::nullopt, std::nullopt, std::nullopt));
  std::string url = URL("any");
  ASSERT_THAT(url, ::testing::MatchesRegex(R"(https://\[::\]:[1-9][0-9]*)")) << url;
  network::http::Client client(Opts(ca.pem));
  std::string port = url.substr(url.rfind(':') + 1);
  // With neither family nor interface the listener is bound to [::] and takes IPv4 connections as
  // well, so the IPv4 loopback address reaches it.
  EXPECT_TRUE(Get(client, "https://127.0.0.1:" + port + "/hello"));

  // Only the outer folder is made here; "sub" is left for SetLocal to create.
  std::filesystem::create_directories(dir);
  std::string path = (dir / "sub" / "s.sock").string();
  ASSERT_FALSE(set->SetLocal(ctx, "local", path));
  EXPECT_EQ(URL("local"), "https://" + path);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0766u);
  // A single local socket makes the whole snapshot fail, with the ids that stand in the way named
  // in the error.
  EXPECT_EQ(set->CreatePropertyList(ctx).error().Message(), "can not store local servers: \"local\"");
  ASSERT_FALSE(set->Remove(ctx, "local"));
  EXPECT_NE(::stat(path.c_str(), &st), 0);  // the socket file went with the socket

  auto sig = [](std::optional<specification::ProtocolFamily> f, std::optional<std::string> iface,
                std::optional<int64_t> port) {
    Signature s;
    if (f) s.ProtocolFamily = *f;
    s.Interface = std::move(iface);
    if (port) s.Port = specification::Port(*port);
    return s;
  };
  Signature local;
  local.isLocal = true;
  local.localAddress = "/run/x.sock";
  // Expected network and address for each description: no family gives plain "tcp", no interface
  // an empty host, no port 0, and an IPv6 host gets brackets. A local socket is "unix" with its
  // path unchanged.
  struct Case {
    Signature sig;
    std::string network, address;
  } cases[] = {
      {sig(specification::ProtocolFamily::kIPv4, std::nullopt, std::nullopt), "tcp4", ":0"},
      {sig(specification::ProtocolFamily::kIPv6, "::1", 80), "tcp6", "[::1]:80"},
      {sig(std::nullopt, "localhost", 8443), "tcp", "localhost:8443"},
      {local, "unix", "/run/x.sock"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sig.Address(), std::pair(c.network, c.address));
}

TEST_F(ServersTest, SnapshotAndRestore) {
  ASSERT_FALSE(Add("keep", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt, {"local."}));
  ASSERT_FALSE(Add("drop", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt));
  auto snapshot = set->CreatePropertyList(ctx);
  ASSERT_TRUE(snapshot) << snapshot.error().Message();
  std::string xml = persistence::testing::CanonicalXML(*snapshot);
  for (const char* want : {"<key>keep</key>", "<key>protocol family</key>", "<string>IPv4</string>",
                           "<key>interface</key>", "<string>127.0.0.1</string>", "<key>Bonjour domains</key>"}) {
    EXPECT_NE(xml.find(want), std::string::npos) << want << " in " << xml;
  }
  // The description had no port, so none is stored, although the socket listens on one the system
  // chose. After a restore it may therefore get another.
  EXPECT_EQ(xml.find("<key>port</key>"), std::string::npos) << xml;

  // A record: "keep" as it was, a new socket, and one whose port is taken;
  // "drop" is missing.
  auto taken = network::http::Listen("tcp4", "127.0.0.1:0");
  ASSERT_TRUE(taken);
  std::string port = (*taken)->Addr().substr((*taken)->Addr().rfind(':') + 1);
  std::string record = "<plist><dict>"
                       "<key>keep</key><dict><key>protocol family</key><string>IPv4</string>"
                       "<key>interface</key><string>127.0.0.1</string>"
                       "<key>Bonjour domains</key><array><string>local.</string></array></dict>"
                       "<key>new</key><dict><key>protocol family</key><string>IPv4</string>"
                       "<key>interface</key><string>127.0.0.1</string></dict>"
                       "<key>busy</key><dict><key>protocol family</key><string>IPv4</string>"
                       "<key>interface</key><string>127.0.0.1</string><key>port</key><integer>" +
                       port + "</integer></dict></dict></plist>";
  std::string keepURL = URL("keep");
  // One socket that can not start does not stop the restore: the error is reported, but "new" is
  // started and "drop" is removed all the same.
  base::Error err = set->RestoreFromPropertyList(ctx, persistence::testing::PlistValue(record));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("address already in use"), std::string::npos) << err.Message();
  EXPECT_EQ(URL("keep"), keepURL);  // equal: untouched
  EXPECT_NE(Socket("new"), nullptr);
  EXPECT_EQ(Socket("busy"), nullptr);
  EXPECT_EQ(Socket("drop"), nullptr);
  auto next = set->CreatePropertyList(ctx);
  ASSERT_TRUE(next);
  const propertyList* pl = next->As<propertyList>();
  ASSERT_NE(pl, nullptr);
  // The next snapshot holds what really runs, so "busy" is not carried over from the record.
  EXPECT_EQ(pl->size(), 2u);
  EXPECT_TRUE(pl->contains("keep") && pl->contains("new"));

  // "new" started; "busy" never did; "drop" stopped after the others.
  EXPECT_EQ(std::vector<std::string>(posts.names.end() - 2, posts.names.end()),
            (std::vector<std::string>{"api.servers.didset", "api.servers.didremove"}));

  // A value of the wrong type is refused before anything is changed, so the running sockets stay.
  EXPECT_TRUE(set->RestoreFromPropertyList(ctx, base::reflect::Any(std::string("not a dictionary"))));
  EXPECT_NE(Socket("keep"), nullptr);
}

// A socket without a protocol family is stored with the key and an empty
// text; the next start reads that back as unset instead of failing.
TEST_F(ServersTest, SocketWithoutFamilyRestores) {
  ASSERT_FALSE(Add("plain", std::nullopt, "127.0.0.1", std::nullopt));
  auto snapshot = set->CreatePropertyList(ctx);
  ASSERT_TRUE(snapshot) << snapshot.error().Message();
  std::string xml = persistence::testing::CanonicalXML(*snapshot);
  const size_t key = xml.find("<key>protocol family</key>");
  ASSERT_NE(key, std::string::npos) << xml;
  const size_t empty = xml.find("<string/>", key);
  // The first tag after the key must be the empty string element itself; otherwise the search
  // could have found one that belongs to a later key.
  ASSERT_EQ(xml.find('<', key + std::string_view("<key>protocol family</key>").size()), empty) << xml;

  // The old set is destroyed first, so its socket is gone before the new set starts one. The new
  // set gets no handlers or rights, as only descriptions are compared from here on.
  set.reset();
  set = New(bc, keeper, "test", lines.Logger());
  base::Error err = set->RestoreFromPropertyList(ctx, persistence::testing::PlistValue(xml));
  ASSERT_FALSE(err) << err.Message();
  auto restored = Socket("plain");
  ASSERT_NE(restored, nullptr);
  EXPECT_NE(URL("plain"), "");
  auto again = set->CreatePropertyList(ctx);
  ASSERT_TRUE(again);
  // Storing the restored socket must give the same text again, so a family that was unset does not
  // turn into a real one on the way.
  EXPECT_EQ(persistence::testing::CanonicalXML(*again), xml);

  // Any other text is still refused.
  std::string bad = xml;
  // 9 is the length of "<string/>", so exactly the empty element is replaced and the rest of the
  // record stays valid.
  bad.replace(empty, 9, "<string>IPX</string>");
  set.reset();
  set = New(bc, keeper, "test", lines.Logger());
  EXPECT_TRUE(set->RestoreFromPropertyList(ctx, persistence::testing::PlistValue(bad)));
}

TEST_F(ServersTest, RotationReachesNewHandshakes) {
  ASSERT_FALSE(Add("s", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt));
  std::string url = URL("s");
  // HTTP/1.1 with a connection that is kept alive: its later request needs no new handshake and so
  // does not notice the change of certificate.
  network::http::Client old(Opts(ca.pem, false));
  ASSERT_TRUE(Get(old, url + "/hello"));

  Authority next = Authority::Make("next");
  keeper.Use(next);
  // dynamic_cast to const void* gives the address of the whole object, whichever base class the
  // pointer came through, so the sender is named in the same way everywhere.
  bc.Post(ctx, dynamic_cast<const void*>(static_cast<certificate::HasCertificate*>(&keeper)),
          "certificates.didchange");
  EXPECT_TRUE(Get(old, url + "/hello"));  // kept alive: the old certificate
  network::http::Client fresh(Opts(next.pem));
  EXPECT_TRUE(Get(fresh, url + "/hello"));
  // Trusts the former authority only. Its failure shows that new handshakes no longer present the
  // old certificate.
  network::http::Client stale(Opts(ca.pem));
  EXPECT_FALSE(Get(stale, url + "/hello"));

  EXPECT_TRUE(base::Is(set->BroadcasterDidNotify(ctx, bc, &keeper, "other", {}), broadcast::ErrUnexpectedNotification));
  keeper.fail = true;
  // Called directly instead of through a post, so that the error from the keeper comes back and
  // can be compared.
  EXPECT_EQ(set->BroadcasterDidNotify(ctx, bc, dynamic_cast<const void*>(static_cast<certificate::HasCertificate*>(&keeper)),
                                      "certificates.didchange", {})
                .Message(),
            "keeper failed");
  // A socket needs a certificate to start, so the keeper's error is returned by the addition and
  // no socket is left in the listing.
  EXPECT_EQ(Add("t", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt).Message(), "keeper failed");
  EXPECT_EQ(Socket("t"), nullptr);
}

// curl with the keeper's own certificate as its only authority: both
// protocols, no other authority, and at TLS 1.2 only ECDHE suites with AEAD.
TEST(ServersWithTheKeeper, CurlReachesBothFamiliesThroughTheKeepersAuthority) {
  // Set here as well, since this test does not use the fixture that normally does it.
  SetStopTimeout(500 * base::Millisecond);
  base::Context ctx = base::Background();
  broadcast::BroadcastController bc{"test", nullptr, base::Logger()};
  auto keeper = certificate::New(ctx, bc, base::Logger());
  auto cert = keeper->SelfSignedCertificate(ctx);
  ASSERT_TRUE(cert) << cert.error().Message();
  std::string keeperPEM = base::x509::EncodePEM("CERTIFICATE", (*cert)->Certificate.front());

  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qk-servers-curl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary: it is flushed and closed at the end of its statement, so the file
  // is complete when the path is returned and curl can read it.
  auto write = [&](const std::string& name, const std::string& text) {
    std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
  };
  std::string trusted = write("keeper.pem", keeperPEM);
  std::string other = write("other.pem", Authority::Make("other").pem);

  auto set = New(bc, *keeper, "local", base::Logger());
  set->SetDefaultRights({specification::AuthorisationRule::kUniversal});
  set->Handle("GET /hello", [](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("hello"); });
  ASSERT_FALSE(set->SetNetwork(ctx, "a.tcp", specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt,
                               std::nullopt, nullptr, {}, {}));
  ASSERT_FALSE(set->SetNetwork(ctx, "b.tcp", specification::ProtocolFamily::kIPv6, "::1", std::nullopt,
                               std::nullopt, nullptr, {}, {}));
  auto sockets = set->Sockets(ctx);
  ASSERT_TRUE(sockets);
  ASSERT_EQ(sockets->size(), 2u);

  // curl exits with 60 when it can not verify the server's certificate and with 35 when the TLS
  // handshake fails. The suites are limited by --ciphers only up to TLS 1.2, so those rows also
  // cap the version; otherwise TLS 1.3 would be agreed on and the list would have no effect.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int want_exit;
    std::string want_out;
  } cases[] = {
      {"h2", {"--cacert", trusted, "--http2"}, 0, "200 2"},
      {"http/1.1", {"--cacert", trusted, "--http1.1"}, 0, "200 1.1"},
      {"another authority", {"--cacert", other, "--http2"}, 60, ""},
      {"another authority, http/1.1", {"--cacert", other, "--http1.1"}, 60, ""},
      {"TLS 1.2, ECDHE with AEAD", {"--cacert", trusted, "--tls-max", "1.2", "--ciphers", "ECDHE-RSA-AES128-GCM-SHA256"},
       0, "200 2"},
      {"TLS 1.2 without ECDHE", {"--cacert", trusted, "--tls-max", "1.2", "--ciphers", "AES128-GCM-SHA256"}, 35, ""},
      {"TLS 1.2 without AEAD", {"--cacert", trusted, "--tls-max", "1.2", "--ciphers", "ECDHE-RSA-AES128-SHA256"}, 35,
       ""},
  };
  for (const auto& sock : *sockets) {
    ASSERT_TRUE(sock->PrivateURLs && !sock->PrivateURLs->empty());
    std::string url = sock->PrivateURLs->front() + "/hello";
    for (const Case& c : cases) {
      // -g turns off curl's own reading of brackets, which the IPv6 URL contains. The body is
      // thrown away and -w prints status and protocol version, for example "200 2" for h2.
      std::vector<std::string> args = {"-sS", "-g", "-o", "/dev/null", "-w", "%{http_code} %{http_version}"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(url);
      auto out = base::exec::Command("/usr/bin/curl", args).Output();
      int code = 0;
      if (!out) {
        auto* exit = base::As<base::exec::ExitError>(out.error());
        // -1 marks a failure that is no exit status, such as curl not being started, and so
        // matches none of the expected codes.
        code = exit ? exit->state.ExitCode() : -1;
      }
      EXPECT_EQ(code, c.want_exit) << c.name << " " << url;
      // Output is compared only for runs that succeeded; for the others the exit code is the whole
      // result.
      if (out) {
        EXPECT_EQ(*out, c.want_out) << c.name << " " << url;
      }
    }
    // The project's own client has to reach the same sockets with the same certificate as its
    // authority, over both protocols.
    for (bool http2 : {true, false}) {
      network::http::Client client(Opts(keeperPEM, http2));
      auto got = Get(client, url);
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->first.status_code, 200);
      EXPECT_EQ(got->second, "hello");
    }
  }
  EXPECT_FALSE(set->RemoveAll(ctx));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace network::servers
