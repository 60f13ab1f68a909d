#include "network/connection/metadata/metadata.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/clock.h"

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

TEST_F(CappedStoreTest, AtTheLimitTheLeastRecentlyUsedGoes) {
  CappedStore s(3, base::Hour);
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
  CappedStore same(2, base::Hour);
  std::string a = *same.Set(ctx, std::make_shared<Metadata>());
  std::string b = *same.Set(ctx, std::make_shared<Metadata>());
  ASSERT_TRUE(same.Set(ctx, std::make_shared<Metadata>()));
  EXPECT_EQ(same.Get(ctx, a), nullptr);
  EXPECT_NE(same.Get(ctx, b), nullptr);
}

// Sessions made by requests without a cookie hold nothing: however many
// come, they push out one another, never a session that holds something.
TEST_F(CappedStoreTest, EmptySessionsGoFirst) {
  CappedStore s(3, base::Hour);
  auto signedIn = std::make_shared<Metadata>();
  signedIn->Set("authentication.user", std::string("501"));
  auto observer = std::make_shared<Metadata>();
  observer->AddObserving("scheduler.enabled");
  std::string admin = *s.Set(ctx, signedIn);
  clock->Advance(base::Second);
  std::string watching = *s.Set(ctx, observer);
  for (int i = 0; i < 100; ++i) {
    clock->Advance(base::Second);
    ASSERT_TRUE(s.Set(ctx, std::make_shared<Metadata>()));
  }
  EXPECT_EQ(s.Get(ctx, admin), signedIn);
  clock->Advance(base::Second);
  EXPECT_EQ(s.Get(ctx, watching), observer);

  // Once every session holds something, the least recently used goes.
  auto third = std::make_shared<Metadata>();
  third->Set("k", 1);
  clock->Advance(base::Second);
  std::string late = *s.Set(ctx, third);
  clock->Advance(base::Second);
  auto fourth = std::make_shared<Metadata>();
  fourth->Set("k", 2);
  ASSERT_TRUE(s.Set(ctx, fourth));
  EXPECT_EQ(s.Get(ctx, late), third);
  EXPECT_EQ(s.Get(ctx, admin), nullptr);
}

}  // namespace
}  // namespace network::connection::metadata
