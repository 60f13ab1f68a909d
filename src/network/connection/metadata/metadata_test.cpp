#include "network/connection/metadata/metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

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
  EXPECT_THAT(*a, ::testing::MatchesRegex("1-[0-9a-f]{12}")) << *a;
  EXPECT_THAT(*b, ::testing::MatchesRegex("2-[0-9a-f]{12}")) << *b;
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

MetadataRef Holding() {
  auto m = std::make_shared<Metadata>();
  m->AddObserving("scheduler.enabled");
  return m;
}

// One principal alone may fill the store; at the limit its least recently
// used session goes.
TEST_F(CappedStoreTest, AtTheLimitTheLeastRecentlyUsedGoes) {
  // No grace for empty sessions: these stand for sessions of any kind.
  CappedStore s(4, base::Hour, base::Duration());
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(*s.Set(ctx, std::make_shared<Metadata>()));
    clock->Advance(base::Second);
  }
  ASSERT_NE(s.Get(ctx, ids[0]), nullptr);  // the first is now the most recent
  auto fifth = *s.Set(ctx, std::make_shared<Metadata>());
  EXPECT_EQ(s.Get(ctx, ids[1]), nullptr);
  for (const std::string& id : {ids[0], ids[2], ids[3], fifth}) EXPECT_NE(s.Get(ctx, id), nullptr) << id;
  EXPECT_EQ(s.Size(), 4u);

  // Sessions used at the same time go in identifier order.
  CappedStore same(2, base::Hour, base::Duration());
  std::string a = *same.Set(ctx, std::make_shared<Metadata>());
  std::string b = *same.Set(ctx, std::make_shared<Metadata>());
  ASSERT_TRUE(same.Set(ctx, std::make_shared<Metadata>()));
  EXPECT_EQ(same.Get(ctx, a), nullptr);
  EXPECT_NE(same.Get(ctx, b), nullptr);
}

// At the limit, sessions that nobody would miss go first, whosever they
// are: expired ones, and those that hold nothing and were idle for the
// grace. Otherwise the anonymous clients, past their even share here, would
// replace a session of their own that holds something.
TEST_F(CappedStoreTest, WhatNobodyMissesGoesFirst) {
  const base::Context admin = base::http::WithPrincipal(ctx, "uid 0");
  const base::Context user = base::http::WithPrincipal(ctx, "uid 501");
  CappedStore s(4, 10 * base::Second, base::Second);
  std::string expired = *s.Set(user, Holding());
  clock->Advance(5 * base::Second);
  std::string idle = *s.Set(admin, std::make_shared<Metadata>());
  std::string admins = *s.Set(admin, Holding());
  std::string kept = *s.Set(ctx, Holding());
  clock->Advance(6 * base::Second);
  ASSERT_NE(s.Get(ctx, kept), nullptr);
  ASSERT_NE(s.Get(admin, admins), nullptr);
  std::string first = *s.Set(ctx, Holding());
  std::string second = *s.Set(ctx, Holding());
  EXPECT_EQ(s.Size(), 4u);
  for (const std::string& id : {kept, first, second}) EXPECT_NE(s.Get(ctx, id), nullptr) << id;
  EXPECT_NE(s.Get(admin, admins), nullptr);
  EXPECT_EQ(s.Get(admin, idle), nullptr);
}

// A session counts for the principal that made it, whoever uses its cookie
// later: one user's sessions handed to the anonymous clients still make that
// user the largest holder, whose least recently used session goes for
// the administrator's, another user's and an anonymous client's new ones.
// The store never passes its limit, and a principal whose sessions are all
// held by running requests gives up none (the next largest does, or the
// newcomer is refused).
TEST_F(CappedStoreTest, ASessionCountsForItsMakerForItsWholeLife) {
  const base::Context admin = base::http::WithPrincipal(ctx, "uid 0");
  const base::Context user = base::http::WithPrincipal(ctx, "uid 501");
  const base::Context other = base::http::WithPrincipal(ctx, "uid 502");
  CappedStore s(100, base::Hour);
  std::vector<std::string> users;
  for (int i = 0; i < 100; ++i) {
    clock->Advance(base::Millisecond);
    auto id = s.Set(user, Holding());
    ASSERT_TRUE(id) << i << ": " << id.error().Message();
    users.push_back(*id);
  }
  // Each cookie used once without the certificate, most recent last.
  for (const std::string& id : users) {
    clock->Advance(base::Millisecond);
    ASSERT_NE(s.Get(ctx, id), nullptr);
  }
  std::map<std::string, std::string> newcomers;
  for (const base::Context* who : std::initializer_list<const base::Context*>{&admin, &other, &ctx}) {
    auto id = s.Set(*who, Holding());
    ASSERT_TRUE(id) << base::http::Principal(*who) << ": " << id.error().Message();
    EXPECT_EQ(s.Size(), 100u) << base::http::Principal(*who);
    newcomers[base::http::Principal(*who)] = *id;
  }
  for (int i = 0; i < 100; ++i) {
    clock->Advance(base::Millisecond);  // looked up in the same order again
    EXPECT_EQ(s.Get(user, users[i]) != nullptr, i >= 3) << i;
  }
  // The user itself, past its even share, replaces its own.
  std::string mine = *s.Set(user, Holding());
  EXPECT_EQ(s.Get(user, users[3]), nullptr);
  EXPECT_EQ(s.Size(), 100u);

  // Every user session held by a running request: an anonymous newcomer
  // finds no other holder with more than it would hold, and replaces its
  // own; with that one held too, it is refused.
  std::vector<MetadataRef> running;
  for (int i = 4; i < 100; ++i) running.push_back(s.Get(user, users[i]));
  running.push_back(s.Get(user, mine));
  auto replaced = s.Set(ctx, Holding());
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_EQ(s.Get(ctx, newcomers[""]), nullptr);
  running.push_back(s.Get(ctx, *replaced));
  auto refused = s.Set(ctx, Holding());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrTooManySessions)) << refused.error().Message();
  EXPECT_EQ(s.Size(), 100u);
  EXPECT_NE(s.Get(admin, newcomers["uid 0"]), nullptr);
  EXPECT_NE(s.Get(other, newcomers["uid 502"]), nullptr);
}

// Sessions of clients that keep no cookie (each request a new one, empty
// once it is done) push out one another, however fresh, never a session of
// their principal that holds something; and 100 anonymous ones kept fresh
// (looked up within the grace) give way to the administrator's and another
// user's new sessions, the least recently used first.
TEST_F(CappedStoreTest, EmptySessionsGoBeforeThoseThatHoldSomething) {
  const base::Context admin = base::http::WithPrincipal(ctx, "uid 0");
  const base::Context user = base::http::WithPrincipal(ctx, "uid 501");
  CappedStore s(100, base::Hour, 10 * base::Second);
  std::string signedIn = *s.Set(ctx, Holding());
  std::vector<std::string> fresh;
  for (int i = 0; i < 300; ++i) {
    clock->Advance(base::Millisecond);
    auto id = s.Set(ctx, std::make_shared<Metadata>());
    ASSERT_TRUE(id) << i << ": " << id.error().Message();
    fresh.push_back(*id);
  }
  EXPECT_EQ(s.Size(), 100u);
  EXPECT_NE(s.Get(ctx, signedIn), nullptr);
  for (int i = 0; i < 300; ++i) {
    clock->Advance(base::Millisecond);
    EXPECT_EQ(s.Get(ctx, fresh[i]) != nullptr, i >= 201) << i;
  }
  ASSERT_TRUE(s.Set(admin, Holding()));
  ASSERT_TRUE(s.Set(user, Holding()));
  EXPECT_EQ(s.Size(), 100u);
  for (int i = 201; i < 300; ++i) EXPECT_EQ(s.Get(ctx, fresh[i]) != nullptr, i >= 203) << i;
  EXPECT_NE(s.Get(ctx, signedIn), nullptr);
}

// A session that a running request holds stays however long ago its last
// look-up was (an event stream's request runs for hours), empty or not:
// at the limit the others go.
TEST_F(CappedStoreTest, ASessionARunningRequestHoldsNeverGoes) {
  for (bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "filled" : "empty");
    CappedStore s(4, base::Hour, CappedStore::kDefaultEmptyGrace);
    auto request = std::make_shared<Metadata>();
    if (filled) request->Set("authentication.user", std::string("501"));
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
    EXPECT_EQ(s.Size(), 4u);
    // Once the request is over, the session is the oldest and goes.
    clock->Advance(2 * CappedStore::kDefaultEmptyGrace);
    for (const std::string& id : later) (void)s.Get(ctx, id);
    request.reset();
    auto m = std::make_shared<Metadata>();
    m->Set("k", 7);
    ASSERT_TRUE(s.Set(ctx, std::move(m)));
    EXPECT_EQ(s.Get(ctx, held), nullptr);
  }
}

}  // namespace
}  // namespace network::connection::metadata
