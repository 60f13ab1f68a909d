/*
 * Checks the context look-ups and both middlewares on recorded requests, without a network. The
 * first tests put proper and foreign values into the context slots and compare the results or
 * error texts. The session tests share a fixture whose handler keeps the metadata it was given in
 * seen, so comparing seen between requests tells whether a session was found again or replaced.
 * Time comes from a fake clock that the tests move themselves, and captured log lines show how a
 * case was reported.
 */
#include "network/connection/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/client_lines.h"
#include "base/clock.h"
#include "base/http/recorder.h"
#include "internal/log_testing.h"

namespace network::connection {
namespace {

using metadata::MetadataRef;

// A connection that wraps another, as a TLS connection does.
struct Inner : platform::Conn {
  std::string Network() const override { return "tcp"; }
  base::Result<int> Fd() const override { return std::unexpected(base::New("no socket")); }
};
// Offers both interfaces that New looks for by dynamic cast. The count in closes shows that Close
// reached this object and not the inner one.
struct Wrapper : platform::Conn, platform::hasNetConn, base::io::Closer {
  std::shared_ptr<Inner> inner = std::make_shared<Inner>();
  int closes = 0;
  std::string Network() const override { return "tcp"; }
  base::Result<int> Fd() const override { return std::unexpected(base::New("no socket")); }
  std::shared_ptr<platform::Conn> NetConn() const override { return inner; }
  base::Error Close() override {
    ++closes;
    return {};
  }
};

// Writes to a slot directly, past ContextWithConnection and WithMetadata, whose parameter types
// would not let a foreign value through.
template <connectionContextKey K>
base::Context Put(const base::Context& ctx, std::any v) {
  return base::WithValue<detail::contextKey<K>>(ctx, std::move(v));
}

TEST(Connection, NewUnwrapsAndKeepsTheCloser) {
  auto w = std::make_shared<Wrapper>();
  Connection c = New(w, {specification::AuthorisationRule::kUniversal});
  EXPECT_EQ(c.conn, w->inner);
  // An assertion rather than an expectation, because the next line dereferences the closer.
  ASSERT_NE(c.closer, nullptr);
  ASSERT_FALSE(c.closer->Close());
  EXPECT_EQ(w->closes, 1);

  auto plain = std::make_shared<Inner>();
  Connection p = New(plain, {});
  EXPECT_EQ(p.conn, plain);
  EXPECT_EQ(p.closer, nullptr);  // cannot close: no closer, no error
  Connection none = New(nullptr, {});
  EXPECT_EQ(none.conn, nullptr);

  base::Context ctx = ContextWithConnection(base::Background(), c);
  EXPECT_EQ(*Conn(ctx), w->inner);
  EXPECT_EQ(*DefaultRights(ctx), std::vector{specification::AuthorisationRule::kUniversal});
  EXPECT_NE(*CloseableConnection(ctx), nullptr);
  EXPECT_EQ(*TLS(ctx), nullptr);  // an internal context: none, no error
  EXPECT_NE(*Metadata(ctx), nullptr);
}

// The look-ups that need a connection must agree on the error text for the same context. Share
// belongs with them because it reads the source's connection first, before TLS state and metadata.
TEST(Connection, LookupErrors) {
  base::Context bg = base::Background();
  struct Case {
    base::Context ctx;
    std::string want;
  } cases[] = {
      {bg, "requires connection"},
      {Put<connectionContextKey::kConnection>(bg, std::any(7)), "expected Connection: int"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Conn(c.ctx).error().Message(), c.want);
    EXPECT_EQ(DefaultRights(c.ctx).error().Message(), c.want);
    EXPECT_EQ(CloseableConnection(c.ctx).error().Message(), c.want);
    EXPECT_EQ(Share(bg, c.ctx).error().Message(), c.want);
  }
  EXPECT_EQ(TLS(Put<connectionContextKey::kTLS>(bg, std::any(3))).error().Message(), "expected TLS: int");
  EXPECT_EQ(Metadata(bg).error().Message(), "requires metadata");
  EXPECT_EQ(Metadata(Put<connectionContextKey::kMetadata>(bg, std::any(1.5))).error().Message(),
            "expected metadata: double");
}

TEST(Connection, ContextKeepsMetadataAndShareSharesIt) {
  auto m = std::make_shared<metadata::Metadata>();
  base::Context withMd = WithMetadata(base::Background(), m);
  // ContextWithConnection adds metadata just where the slot is absent, so m has to come back as
  // the same object. A fresh one would lose what had been set before.
  base::Context ctx = ContextWithConnection(withMd, New(nullptr, {}));
  EXPECT_EQ(*Metadata(ctx), m);

  auto tls = std::make_shared<base::http::ConnectionState>();
  tls->version = 0x0304;
  // The pointer to a mutable state is converted to TLSState first. Stored as it is, it would have
  // another type and TLS would report it as foreign.
  base::Context src = Put<connectionContextKey::kTLS>(ctx, std::any(TLSState(tls)));
  auto shared = Share(base::Background(), src);
  ASSERT_TRUE(shared) << shared.error().Message();
  EXPECT_EQ(*TLS(*shared), tls);
  (*Metadata(*shared))->Set("k", std::string("v"));
  // Written through the shared context and read through m, which proves one object rather than a
  // copy.
  EXPECT_EQ(std::any_cast<std::string>(*m->Value("k")), "v");
  // Metadata alone does not make a source: without a connection, Share stops at its first look-up.
  EXPECT_EQ(Share(base::Background(), WithMetadata(base::Background(), m)).error().Message(), "requires connection");

  // The TLS middleware hands the request's state to the context.
  TLSState got;
  // got starts out null, so the comparison below also fails if the middleware does not call its
  // handler.
  auto h = SetConnectionTLSFromRequest([&](base::http::ResponseWriter&, base::http::Request& r) { got = *TLS(r.Context()); });
  auto r = *base::http::NewTestRequest("GET", "/");
  r.tls = tls;
  base::http::Record(h, r);
  EXPECT_EQ(got, tls);
}

// ---- Session middleware ------------------------------------------------------

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cookies = *NewCookieStore();
    handler = Middleware(cookies, store);
  }
  // Takes the cookie store and the session store separately, so a test can pair the fixture's
  // cookie keys with a store of its own size or behaviour.
  base::http::Handler Middleware(std::shared_ptr<CookieStore> c, std::shared_ptr<metadata::Store> s) {
    return SetConnectionMetadataWithCookie(std::move(c), "qk", lines.Logger(), std::move(s),
                                           [this](base::http::ResponseWriter& w, base::http::Request& r) {
                                             seen = *Metadata(r.Context());
                                             (void)w.Write("ok");
                                           });
  }

  // Serves one request carrying the cookie (when given); gives the response.
  base::http::Recorded Serve(const std::string& cookie, const base::http::Handler& h) {
    auto r = *base::http::NewTestRequest("GET", "/");
    // Brings in the fake clock, on which the age checks of cookies and sessions depend here.
    r = r.WithContext(ctx);
    // The unrelated cookie in front makes the middleware pick its own by name and not by position.
    if (!cookie.empty()) r.header.Add("Cookie", "other=1; qk=" + cookie);
    // Cleared so that metadata from an earlier request cannot pass for this one's, and so that
    // null afterwards means the handler did not run.
    seen = nullptr;
    return base::http::Record(h, r);
  }
  base::http::Recorded Serve(const std::string& cookie) { return Serve(cookie, handler); }

  // Gives the bare value, or an empty string when no qk cookie was set. For "qk=abc; Path=/" the
  // semicolon is at 6, so three characters are taken from position 3: "abc".
  static std::string CookieValue(const base::http::Recorded& rec) {
    std::string set = rec.header.Get("Set-Cookie");
    if (!set.starts_with("qk=")) return "";
    return set.substr(3, set.find(';') - 3);
  }

  const base::Time start = base::Date(2026, base::Month(3), 1, 12, 0, 0, 0, base::UTC());
  // Members are initialised in the order they are declared: start has to precede clock, and clock
  // has to precede ctx.
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(start);
  base::Context ctx = base::WithClock(base::Background(), clock);
  internal::testing::Lines lines;
  std::shared_ptr<CookieStore> cookies;
  std::shared_ptr<metadata::CappedStore> store = std::make_shared<metadata::CappedStore>(100, base::Hour);
  base::http::Handler handler;
  MetadataRef seen;
};

TEST_F(SessionTest, FirstRequestGetsACookieThatFindsItsMetadataAgain) {
  auto first = Serve("");
  EXPECT_EQ(first.code, 200);
  EXPECT_THAT(first.header.Get("Set-Cookie"),
              ::testing::MatchesRegex("qk=[A-Za-z0-9_-]+; Path=/; HttpOnly; Secure; SameSite=Strict; Partitioned"))
      << first.header.Get("Set-Cookie");
  auto values = cookies->Decode(ctx, "qk", CookieValue(first));
  ASSERT_TRUE(values);
  // The cookie carries just an identifier; the metadata itself stays in the store.
  EXPECT_THAT(values->at("m"), ::testing::MatchesRegex("1-[0-9a-f]{12}"));
  ASSERT_NE(seen, nullptr);
  seen->Set("user", std::string("ann"));
  // Serve clears seen, so the reference is kept here for the comparison with the second request.
  MetadataRef firstMd = seen;

  auto again = Serve(CookieValue(first));
  EXPECT_EQ(seen, firstMd);
  EXPECT_FALSE(again.header.Has("Set-Cookie"));  // a valid cookie changes nothing
  // A request without a cookie is the normal first visit and must leave no log line, not even a
  // debug one.
  EXPECT_TRUE(lines.Get().empty());
}

// A refused cookie must not fail the request: the client gets a 200, a new cookie and metadata
// other than the first session's.
TEST_F(SessionTest, RefusedCookiesStartANewSession) {
  std::string good = CookieValue(Serve(""));
  MetadataRef firstMd = seen;
  auto other = *NewCookieStore();  // as after a restart: other keys
  // Properly formed and encoded, so the different keys are what gets it refused.
  std::string foreign = *other->Encode(ctx, "qk", {{"m", "1-000000000000"}});
  std::string tampered = good;
  // Choosing B where an A already stands guarantees that the character really changes.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  // Covers a value made with other keys, a changed one, one with characters outside the base64url
  // alphabet, and one of 5000 characters.
  for (const std::string& cookie : {foreign, tampered, std::string("!!!"), std::string(5000, 'A')}) {
    auto rec = Serve(cookie);
    EXPECT_EQ(rec.code, 200);
    EXPECT_NE(CookieValue(rec), "");
    ASSERT_NE(seen, nullptr);
    EXPECT_NE(seen, firstMd);
  }
  EXPECT_EQ(lines.With("metadata session discarded").size(), 4u);
  // Four lines at this level in total, so the discards were logged as debug and nothing else was.
  EXPECT_EQ(lines.With("level=DEBUG").size(), 4u);

  // Issued 30 days ago exactly: still good; a second more: refused.
  clock->Set(start.Add(30 * 24 * base::Hour));
  EXPECT_TRUE(cookies->Decode(ctx, "qk", good));
  // The limit is inclusive, so one second past it is the first whole second at which the value
  // fails.
  clock->Set(start.Add(30 * 24 * base::Hour + base::Second));
  EXPECT_FALSE(cookies->Decode(ctx, "qk", good));
  // A value is bound to its cookie name.
  clock->Set(start);
  // The clock is back at the time of issue, so age cannot be the reason for this refusal.
  EXPECT_FALSE(cookies->Decode(ctx, "qx", good));
}

// Any change to a value's bytes refuses it, the last byte of its MAC
// included; so do values a byte short or a byte long.
TEST_F(SessionTest, EveryTamperedByteIsRefused) {
  std::string good = *cookies->Encode(ctx, "qk", {{"m", "1-000000000000"}});
  std::string raw = *base::Base64Decode(good, base::Base64Encoding::kRawURL);
  // Guards the subtraction below, which would wrap round in size_t for a value shorter than the
  // MAC.
  ASSERT_GT(raw.size(), 32u);
  auto flipped = [&](size_t at) {
    std::string b = raw;
    // XOR with 1 flips the lowest bit, so the byte differs whatever it was.
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  // The MAC is the last 32 bytes, and mac is the index of its first. With 60 raw bytes mac is 28,
  // and the flips land at 0, 14, 28, 44 and 59.
  const size_t mac = raw.size() - 32;
  struct Case {
    std::string name, bytes;
  };
  const std::vector<Case> cases = {
      {"time stamp", flipped(0)},
      {"body", flipped(mac / 2)},
      {"first MAC byte", flipped(mac)},
      {"middle MAC byte", flipped(mac + 16)},
      {"last MAC byte", flipped(raw.size() - 1)},
      {"one byte short", raw.substr(0, raw.size() - 1)},
      {"one byte long", raw + "x"},
  };
  // The untouched value has to decode first, or the refusals below would prove nothing.
  ASSERT_TRUE(cookies->Decode(ctx, "qk", good));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Encoded again after the change, so the text is valid base64url and the refusal comes from
    // the bytes themselves.
    EXPECT_FALSE(cookies->Decode(ctx, "qk", base::Base64Encode(c.bytes, base::Base64Encoding::kRawURL)));
  }
}

TEST_F(SessionTest, IdleSessionExpiresAfterAnHourAndTheOldestIsEvicted) {
  std::string cookie = CookieValue(Serve(""));
  MetadataRef firstMd = seen;
  // Exactly the store's idle limit: the session is still found and no cookie is sent. The later
  // step goes one nanosecond beyond the limit and gets a new session.
  clock->Advance(base::Hour);
  EXPECT_EQ(CookieValue(Serve(cookie)), "");
  EXPECT_EQ(seen, firstMd);
  clock->Advance(base::Hour + base::Nanosecond);
  std::string renewed = CookieValue(Serve(cookie));
  EXPECT_NE(renewed, "");
  EXPECT_NE(seen, firstMd);

  // 100 sessions fill the store; the 101st client without a cookie pushes
  // out the oldest.
  auto small = std::make_shared<metadata::CappedStore>(100, base::Hour);
  auto h = Middleware(cookies, small);
  std::vector<std::string> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(CookieValue(Serve("", h)));
    // Spaces the sessions a second apart so that their ages differ. The whole loop takes 100
    // seconds, well within the hour, so a session lost below was pushed out and did not expire.
    clock->Advance(base::Second);
  }
  MetadataRef second;
  Serve(clients[1], h);
  second = seen;
  Serve(clients[0], h);  // client 0 is now recent, client 2 the oldest
  // The store is full, so this new client costs one session. Clients 0 and 1 were just used, which
  // leaves client 2 to go.
  Serve("", h);
  Serve(clients[1], h);
  EXPECT_EQ(seen, second);
  auto pushed = Serve(clients[2], h);
  // A new cookie means that the identifier was no longer known to the store.
  EXPECT_NE(CookieValue(pushed), "");
}

// Get finds nothing, so a request reaches Set, which fails with the error the test chose.
struct FailingStore : metadata::Store {
  explicit FailingStore(base::Error err) : err(std::move(err)) {}
  MetadataRef Get(const base::Context&, const std::string&) override { return nullptr; }
  base::Result<std::string> Set(const base::Context&, MetadataRef) override { return std::unexpected(err); }
  base::Error err;
};

TEST_F(SessionTest, StoreFailureIsA500WithoutTheHandler) {
  auto rec = Serve("", Middleware(cookies, std::make_shared<FailingStore>(base::New("no randomness"))));
  EXPECT_EQ(rec.code, 500);
  // The client is told a fixed text; the cause, "no randomness", appears in the log alone.
  EXPECT_EQ(rec.body, "metadata error\n");
  EXPECT_EQ(seen, nullptr);
  ASSERT_EQ(lines.With("metastore store failed").size(), 1u);
  EXPECT_NE(lines.With("no randomness").size(), 0u);

}

// A store full of sessions that running requests hold has no room for a new
// client's: its request still runs, on metadata of its own that is not kept
// (no cookie), and a counted line says so; the running requests' sessions
// stay. What lives in a session refuses itself on such metadata.
TEST_F(SessionTest, ARequestTheStoreHasNoRoomForRunsOnMetadataNotKept) {
  // A limiter of its own starts this test with fresh counts, whatever earlier tests have logged.
  auto limit = std::make_unique<base::ClientLines>();
  base::ClientLines* was = base::SetClientLineLimitForTesting(limit.get());
  auto full = std::make_shared<metadata::CappedStore>(2, base::Hour);
  auto h = Middleware(cookies, full);
  std::vector<std::string> running;
  std::vector<MetadataRef> held;  // as the requests running on them do
  for (int i = 0; i < 2; ++i) {
    running.push_back(CookieValue(Serve("", h)));
    // These references stand in for running requests; without them the store could evict the
    // sessions to make room.
    held.push_back(seen);
    ASSERT_TRUE(seen->Kept());
    EXPECT_FALSE(RequireKeptSession(WithMetadata(ctx, seen)));
  }
  for (int i = 0; i < 3; ++i) {
    auto rec = Serve("", h);
    EXPECT_EQ(rec.code, 200);
    EXPECT_EQ(rec.body, "ok");
    EXPECT_FALSE(rec.header.Has("Set-Cookie"));
    ASSERT_NE(seen, nullptr);
    EXPECT_FALSE(seen->Kept());
    EXPECT_TRUE(base::Is(RequireKeptSession(WithMetadata(ctx, seen)), metadata::ErrTooManySessions));
  }
  // Still two: metadata that is not kept takes no place in the store.
  EXPECT_EQ(full->Size(), 2u);
  for (int i = 0; i < 2; ++i) {
    Serve(running[static_cast<size_t>(i)], h);
    EXPECT_EQ(seen, held[static_cast<size_t>(i)]) << "a running request's session went";
  }
  // Two lines a second for the principal; the third is counted.
  EXPECT_EQ(lines.With("session not kept").size(), 2u);
  // The counted lines carry the store's error text as well, so the cause can be read from them.
  EXPECT_EQ(lines.With("too many sessions").size(), 2u);
  // The old limiter goes back first, since resetting limit destroys the object that the global
  // pointer would otherwise still refer to.
  base::SetClientLineLimitForTesting(was);
  limit.reset();  // tells what it left out
  EXPECT_EQ(lines.With("client lines left out").size(), 1u);
}

}  // namespace
}  // namespace network::connection
