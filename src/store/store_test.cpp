/*
 * Checks the store through what callers can see: the posts a recorder collects, the values read
 * back and the snapshot as canonical XML. The fixture wires a store to a broadcast controller and
 * lets the recorder observe that store. Where earlier steps have posted, a test clears the
 * recorder before it counts again or expects silence.
 */
#include "store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testdata_testing.h"
#include "broadcast/recorder_testing.h"
#include "persistence/persistence_testing.h"

namespace store {
namespace {

using ::persistence::testing::CanonicalXML;
using ::persistence::testing::PlistValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kLastStartUp = "kStartUpTriggerControllerStoreKeyLastStartUp";

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : bc_(broadcast::NewBroadcastController("test", nullptr, base::Logger())), rec_(*bc_) {
    store_ = NewStore("engine", bc_.get());
    rec_.Observe(store_.get());
  }

  std::string Snapshot() {
    auto value = store_->CreatePropertyList(base::Background());
    // EXPECT, not ASSERT, as ASSERT cannot be used in a function that returns a value; a failure
    // yields an empty text.
    EXPECT_TRUE(value.has_value());
    return value ? CanonicalXML(*value) : "";
  }

  // The recorder is built on bc_ and the store gets its pointer, so bc_ must exist first. The
  // declaration order sees to that, and destroys store_ before the other two.
  std::unique_ptr<broadcast::BroadcastController> bc_;
  broadcast::testing::Recorder rec_;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, PostsTheKeyOnlyWhenTheValueChanges) {
  const base::Time boot = base::Unix(1'700'000'000, 0).UTC();
  store_->SetValue(kLastStartUp, boot);
  // Equal to the value just stored, so the list below still holds one name.
  store_->SetValue(kLastStartUp, boot);
  EXPECT_THAT(rec_.Names(), ElementsAre(kLastStartUp));
  EXPECT_EQ(rec_.posts[0].from, static_cast<broadcast::Broadcaster>(store_.get()));
  store_->SetValue(kLastStartUp, boot.Add(base::Second));
  EXPECT_THAT(rec_.Names(), ElementsAre(kLastStartUp, kLastStartUp));
  ASSERT_NE(store_->GetValue(kLastStartUp).As<base::Time>(), nullptr);
  EXPECT_EQ(*store_->GetValue(kLastStartUp).As<base::Time>(), boot.Add(base::Second));

  // Removing an absent key posts nothing: of these two calls only the second adds a name, the
  // third in all.
  store_->RemoveValue("absent");
  store_->RemoveValue(kLastStartUp);
  EXPECT_THAT(rec_.Names(), ElementsAre(kLastStartUp, kLastStartUp, kLastStartUp));
  EXPECT_FALSE(store_->GetValue(kLastStartUp).HasValue());
}

TEST_F(StoreTest, EqualMeansSameTypeAndValue) {
  const base::Time t = base::Unix(1'700'000'000, 0);
  struct Case {
    const char* name;
    base::reflect::Any first, second;
    bool equal;
  };
  const Case cases[] = {
      {"same text", std::string("a"), std::string("a"), true},
      {"other text", std::string("a"), std::string("b"), false},
      {"same number", int64_t{5}, int64_t{5}, true},
      {"number and text", int64_t{5}, std::string("5"), false},
      {"numbers of two types", int64_t{5}, uint64_t{5}, false},
      {"same flag", true, true, true},
      {"same real", 1.5, 1.5, true},
      {"same instant and zone", t.UTC(), t.UTC(), true},
      {"same instant, other zone", t.UTC(), t.In(base::FixedZone("X", 3600)), false},
      {"lists never", std::vector<base::reflect::Any>{}, std::vector<base::reflect::Any>{}, false},
  };
  for (const Case& c : cases) {
    rec_.Clear();
    // The key is the case's own name and thus new, so the first set posts in every case. The
    // second adds a post only when the values differ: 1 post for int64 5 twice, 2 for int64 5 and
    // uint64 5.
    store_->SetValue(c.name, c.first);
    store_->SetValue(c.name, c.second);
    EXPECT_EQ(rec_.posts.size(), c.equal ? 1u : 2u) << c.name;
  }
}

TEST(StoreWithoutController, ChangesValuesSilently) {
  auto bare = NewStore("engine", nullptr);
  bare->SetValue("k", std::string("v"));
  bare->RemoveValue("k");
  bare->SetValue("k", std::string("w"));
  EXPECT_EQ(*bare->GetValue("k").As<std::string>(), "w");
  EXPECT_EQ(bare->role(), "engine");
}

TEST_F(StoreTest, Restore) {
  EXPECT_EQ(Snapshot(), CanonicalXML(PlistValue("<plist><dict/></plist>")));
  store_->SetValue("gone", std::string("x"));
  store_->SetValue("text", std::string("old"));
  rec_.Clear();

  ASSERT_FALSE(store_->RestoreFromPropertyList(base::Background(), base::reflect::Any()));
  EXPECT_EQ(*store_->GetValue("gone").As<std::string>(), "x");
  // Neither the empty value nor the array may touch the values, so "gone" is read back after each.
  base::Error err = store_->RestoreFromPropertyList(base::Background(), PlistValue("<plist><array/></plist>"));
  EXPECT_EQ(err.Message(), "unexpected store type");
  EXPECT_EQ(*store_->GetValue("gone").As<std::string>(), "x");

  const base::reflect::Any fixture =
      PlistValue(persistence::testing::ReadFixture(std::string(base::testdata::kFolder) + "/store.plist"));
  ASSERT_FALSE(store_->RestoreFromPropertyList(base::Background(), fixture));
  // "gone" vanishes and "text" turns from "old" to "kept": restoring replaces the values, it does
  // not merge them.
  EXPECT_FALSE(store_->GetValue("gone").HasValue());
  EXPECT_EQ(*store_->GetValue("text").As<std::string>(), "kept");
  // Covers all three restores above, since the recorder was last cleared before the first.
  EXPECT_THAT(rec_.posts, IsEmpty());
  EXPECT_EQ(Snapshot(), CanonicalXML(fixture));
}

}  // namespace
}  // namespace store
