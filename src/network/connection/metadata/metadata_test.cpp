#include "network/connection/metadata/metadata.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/clock.h"
#include "base/http/http.h"

namespace network::connection::metadata {
namespace {

TEST(Metadata, ValuesAndObservedNamesAreSeparateTables) {
  Metadata m;
  EXPECT_FALSE(m.Value("a").has_value());
  EXPECT_TRUE(m.Observing().empty());
  m.Remove("absent");

  m.Set("a", std::string("1"));
  m.Set("a", int64_t{2});
  m.Set("b", true);
  EXPECT_EQ(std::any_cast<int64_t>(*m.Value("a")), 2);

  m.AddObserving("z");
  m.AddObserving("y");
  m.AddObserving("y");
  EXPECT_EQ(m.Observing(), (std::vector<std::string>{"y", "z"}));
  // Observation is counted: the second add needs a second remove.
  EXPECT_TRUE(m.RemoveObserving("y"));
  EXPECT_EQ(m.Observing(), (std::vector<std::string>{"y", "z"}));
  EXPECT_TRUE(m.RemoveObserving("y"));
  EXPECT_FALSE(m.RemoveObserving("y"));
  EXPECT_EQ(m.Observing(), (std::vector<std::string>{"z"}));

  m.RemoveAll();
  EXPECT_FALSE(m.Value("b").has_value());
  EXPECT_EQ(m.Observing(), (std::vector<std::string>{"z"}));
  m.RemoveAllObserving();
  EXPECT_TRUE(m.Observing().empty());
  EXPECT_FALSE(m.RemoveObserving("z"));
}

TEST(Metadata, CopyAndCloneTakePairsNotObservations) {
  Metadata src;
  src.Set("a", std::string("from src"));
  src.AddObserving("v");
  Metadata dst;
  dst.Set("a", std::string("old"));
  dst.Set("keep", std::string("k"));
  dst.Copy(src);
  EXPECT_EQ(std::any_cast<std::string>(*dst.Value("a")), "from src");
  EXPECT_EQ(std::any_cast<std::string>(*dst.Value("keep")), "k");
  EXPECT_TRUE(dst.Observing().empty());
  dst.Copy(dst);  // onto itself: nothing, and no deadlock
  EXPECT_EQ(std::any_cast<std::string>(*dst.Value("keep")), "k");

  auto clone = src.Clone();
  src.Set("a", std::string("changed"));
  EXPECT_EQ(std::any_cast<std::string>(*clone->Value("a")), "from src");
  EXPECT_TRUE(clone->Observing().empty());
}

class CappedStoreTest : public ::testing::Test {
 protected:
  const base::Time start = base::Date(2026, base::Month(3), 1, 12, 0, 0, 0, base::UTC());
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(start);
  base::Context ctx = base::WithClock(base::Background(), clock);
};

TEST_F(CappedStoreTest, IdentifiersCountAndCarryRandomHex) {
  CappedStore s(100, base::Hour);
  auto a = s.Set(ctx, std::make_shared<Metadata>());
  auto b = s.Set(ctx, std::make_shared<Metadata>());
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("1-[0-9a-f]{12}"))) << *a;
  EXPECT_TRUE(std::regex_match(*b, std::regex("2-[0-9a-f]{12}"))) << *b;
  EXPECT_EQ(s.Get(ctx, "1-000000000000"), nullptr);
}

TEST_F(CappedStoreTest, ExpiresStrictlyAfterTheTimeout) {
  CappedStore s(100, base::Hour);
  auto m = std::make_shared<Metadata>();
  auto id = *s.Set(ctx, m);
  clock->Advance(base::Hour);
  EXPECT_EQ(s.Get(ctx, id), m);  // exactly one time-out ago: still valid, and touched
  clock->Advance(base::Hour + base::Nanosecond);
  EXPECT_EQ(s.Get(ctx, id), nullptr);
  clock->Set(start);
  EXPECT_EQ(s.Get(ctx, id), nullptr);  // deleted, not revived

  CappedStore never(100, base::Duration());
  auto kept = *never.Set(ctx, m);
  clock->Advance(1000 * base::Hour);
  EXPECT_EQ(never.Get(ctx, kept), m);
}

// (One principal's sessions, the anonymous clients': it keeps half the
// limit, 3 of 6.)
TEST_F(CappedStoreTest, AtTheLimitTheLeastRecentlyUsedGoes) {
  // No grace for empty sessions: these stand for sessions of any kind.
  CappedStore s(6, base::Hour, base::Duration());
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(*s.Set(ctx, std::make_shared<Metadata>()));
    clock->Advance(base::Second);
  }
  ASSERT_NE(s.Get(ctx, ids[0]), nullptr);  // the first is now the most recent
  auto fourth = *s.Set(ctx, std::make_shared<Metadata>());
  EXPECT_EQ(s.Get(ctx, ids[1]), nullptr);
  EXPECT_NE(s.Get(ctx, ids[0]), nullptr);
  EXPECT_NE(s.Get(ctx, ids[2]), nullptr);
  EXPECT_NE(s.Get(ctx, fourth), nullptr);

  // Sessions used at the same time go in identifier order.
  CappedStore same(4, base::Hour, base::Duration());
  std::string a = *same.Set(ctx, std::make_shared<Metadata>());
  std::string b = *same.Set(ctx, std::make_shared<Metadata>());
  ASSERT_TRUE(same.Set(ctx, std::make_shared<Metadata>()));
  EXPECT_EQ(same.Get(ctx, a), nullptr);
  EXPECT_NE(same.Get(ctx, b), nullptr);
}

// Sessions made by requests without a cookie hold nothing: however many
// come, they push out one another, never a session that holds something.
// (The store alone holds them: a session held elsewhere is in use.)
TEST_F(CappedStoreTest, EmptySessionsGoFirst) {
  for (base::Duration grace : {base::Duration(), CappedStore::kDefaultEmptyGrace}) {
    SCOPED_TRACE(grace.String());
    CappedStore s(6, base::Hour, grace);
    auto held = [](auto fill) {
      auto m = std::make_shared<Metadata>();
      fill(*m);
      return m;
    };
    std::string admin = *s.Set(ctx, held([](Metadata& m) { m.Set("authentication.user", std::string("501")); }));
    clock->Advance(base::Second);
    std::string watching = *s.Set(ctx, held([](Metadata& m) { m.AddObserving("scheduler.enabled"); }));
    for (int i = 0; i < 100; ++i) {
      clock->Advance(base::Second);
      ASSERT_TRUE(s.Set(ctx, std::make_shared<Metadata>()));
    }
    EXPECT_NE(s.Get(ctx, admin), nullptr);
    clock->Advance(base::Second);
    EXPECT_NE(s.Get(ctx, watching), nullptr);
    // Fresh empty sessions pass the share, up to twice it.
    EXPECT_EQ(s.Size(), grace > base::Duration() ? 6u : 3u);

    // Once every session holds something, the least recently used goes.
    clock->Advance(2 * grace);
    clock->Advance(base::Second);
    std::string late = *s.Set(ctx, held([](Metadata& m) { m.Set("k", 1); }));
    clock->Advance(base::Second);
    ASSERT_TRUE(s.Set(ctx, held([](Metadata& m) { m.Set("k", 2); })));
    EXPECT_NE(s.Get(ctx, late), nullptr);
    EXPECT_EQ(s.Get(ctx, admin), nullptr);
  }
}

// A new client's session is neither pushed out while its request runs (the
// request holds it) nor, empty, before it was idle for the grace: forty
// new clients at once beside a full store of observers keep theirs, and the
// least recently used observers go.
TEST_F(CappedStoreTest, SessionsInUseOrFreshStay) {
  CappedStore s(200, base::Hour, 10 * base::Second);
  std::vector<std::string> observers;
  for (int i = 0; i < 100; ++i) {
    auto m = std::make_shared<Metadata>();
    m->AddObserving("scheduler.enabled");
    observers.push_back(*s.Set(ctx, m));
    clock->Advance(base::Millisecond);
  }
  // Forty requests at once, each holding its new session while it runs,
  // then filling it.
  std::vector<std::string> fresh;
  std::vector<MetadataRef> requests;
  for (int i = 0; i < 40; ++i) {
    requests.push_back(std::make_shared<Metadata>());
    fresh.push_back(*s.Set(ctx, requests.back()));
  }
  for (auto& m : requests) m->AddObserving("scheduler.pending");
  requests.clear();
  for (const std::string& id : fresh) EXPECT_NE(s.Get(ctx, id), nullptr) << id;
  EXPECT_EQ(s.Size(), 139u);  // the first new one pushed out the oldest observer

  // Nothing fresh left: the next session brings the store back to its limit,
  // the least recently used going.
  clock->Advance(base::Second);
  auto late = std::make_shared<Metadata>();
  late->Set("k", 1);
  std::string lateID = *s.Set(ctx, std::move(late));
  EXPECT_EQ(s.Size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(s.Get(ctx, observers[i]) != nullptr, i > 40) << i;
  for (const std::string& id : fresh) EXPECT_NE(s.Get(ctx, id), nullptr) << id;
  EXPECT_NE(s.Get(ctx, lateID), nullptr);
}

// A session that a running request holds stays however long ago its last
// look-up was (an event stream's request runs for hours): at the limit the
// others go, empty or not, or the store passes the share (the anonymous
// clients': 2 of 4).
TEST_F(CappedStoreTest, ASessionARunningRequestHoldsNeverGoes) {
  struct Case {
    const char* name;
    bool filled;  // the held session holds something
  } cases[] = {{"empty", false}, {"filled", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CappedStore s(4, base::Hour, CappedStore::kDefaultEmptyGrace);
    auto request = std::make_shared<Metadata>();
    if (c.filled) request->Set("authentication.user", std::string("501"));
    const std::string held = *s.Set(ctx, request);
    clock->Advance(10 * CappedStore::kDefaultEmptyGrace);
    std::vector<std::string> later;
    for (int i = 0; i < 6; ++i) {
      auto m = std::make_shared<Metadata>();
      m->Set("k", i);
      later.push_back(*s.Set(ctx, std::move(m)));
      clock->Advance(2 * CappedStore::kDefaultEmptyGrace);
    }
    EXPECT_TRUE(s.Get(ctx, held) == request) << "the session its request holds went";
    EXPECT_NE(s.Get(ctx, later.back()), nullptr);
    EXPECT_LE(s.Size(), 4u);  // fresh or held empty sessions pass the share up to twice it
    // Once the request is over, the session is the oldest and goes.
    clock->Advance(2 * CappedStore::kDefaultEmptyGrace);
    request.reset();
    auto m = std::make_shared<Metadata>();
    m->Set("k", 7);
    ASSERT_TRUE(s.Set(ctx, std::move(m)));
    EXPECT_EQ(s.Get(ctx, held), nullptr);
  }
}

// Sessions go by principal: the anonymous clients' push out only one
// another's, within half the store; a user's never go to make room for
// another principal's, and a user who finds the store full of others'
// passes the limit where an anonymous client is refused.
TEST_F(CappedStoreTest, SessionsGoOnlyForTheirOwnPrincipal) {
  const base::Context admin = base::http::WithPrincipal(ctx, "uid 0");
  const base::Context user = base::http::WithPrincipal(ctx, "uid 501");
  const base::Context other = base::http::WithPrincipal(ctx, "uid 502");
  auto holding = [] {
    auto m = std::make_shared<Metadata>();
    m->AddObserving("scheduler.enabled");
    return m;
  };
  CappedStore s(100, base::Hour);
  auto signedIn = std::make_shared<Metadata>();
  signedIn->Set("authentication.authenticated", true);
  std::string adminID = *s.Set(admin, signedIn);
  signedIn.reset();
  clock->Advance(base::Second);
  // A hundred anonymous clients, each with an observation.
  std::vector<std::string> anonymous;
  for (int i = 0; i < 100; ++i) {
    clock->Advance(5 * base::Millisecond);
    auto id = s.Set(ctx, holding());
    ASSERT_TRUE(id) << id.error().Message();
    anonymous.push_back(*id);
  }
  EXPECT_NE(s.Get(admin, adminID), nullptr);
  EXPECT_EQ(s.Size(), 51u);
  EXPECT_EQ(s.Get(ctx, anonymous[49]), nullptr);
  EXPECT_NE(s.Get(ctx, anonymous[50]), nullptr);

  // One user at the limit: its next sessions push out its own oldest, not
  // the anonymous clients' nor the administrator's.
  std::vector<std::string> users;
  for (int i = 0; i < 51; ++i) {
    clock->Advance(base::Millisecond);
    users.push_back(*s.Set(user, holding()));
  }
  EXPECT_EQ(s.Get(user, users[1]), nullptr);
  EXPECT_NE(s.Get(user, users[2]), nullptr);
  EXPECT_NE(s.Get(admin, adminID), nullptr);
  EXPECT_NE(s.Get(ctx, anonymous[50]), nullptr);
  EXPECT_EQ(s.Size(), 100u);
  // The store full of others': another user passes the limit, an
  // anonymous client pushes out the oldest anonymous session, and with none
  // of those left that may go it is refused.
  ASSERT_TRUE(s.Set(other, holding()));
  EXPECT_EQ(s.Size(), 101u);
  std::vector<MetadataRef> running;
  for (int i = 51; i < 100; ++i) running.push_back(s.Get(ctx, anonymous[i]));
  auto last = s.Set(ctx, holding());
  ASSERT_TRUE(last) << last.error().Message();
  EXPECT_EQ(s.Get(ctx, anonymous[50]), nullptr);
  running.push_back(s.Get(ctx, *last));
  auto refused = s.Set(ctx, holding());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrTooManySessions)) << refused.error().Message();
  EXPECT_NE(s.Get(admin, adminID), nullptr);
  EXPECT_EQ(s.Size(), 101u);
}

}  // namespace
}  // namespace network::connection::metadata
