/*
 * Drives an event store and its chunked list through their public calls and checks both what they
 * hold and what they announce. The fixture joins a controller, one store and a recorder of the
 * store's posts; a case changes the store, then compares a walk over it with the posts recorded on
 * the way. Cases clear the recorder after their setup where only the change under test should
 * count. Restore and snapshot cases pass property lists in and out, one of them through a real
 * state file. The chunked list cases need no store and use a plain vector as their model.
 */
#include "events/store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "base/format.h"
#include "broadcast/recorder_testing.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "events/store/chunked.h"
#include "events/store/events_testing.h"
#include "persistence/controller.h"
#include "specification/wire_testing.h"

namespace events::store {
namespace {

using ::events::testing::NewEvent;
using ::events::testing::PlistValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const specification::Right kRead = specification::Right::kCanRead;
const specification::Right kUpdate = specification::Right::kCanUpdate;

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : bc_(broadcast::NewBroadcastController("test", nullptr, base::Logger())), store_(*bc_), rec_(*bc_) {
    // Subscribed before a test body runs, so the posts of a test's own setup are recorded too;
    // tests that count posts afterwards call rec_.Clear() first.
    rec_.Observe(&store_);
  }

  // The IDs (and names) Walk hands out, in order.
  std::vector<std::string> Walked() {
    // An event without a name reads the same as one with an empty name, for example "a=". The ID
    // is dereferenced unchecked because the store refuses events without one.
    std::vector<std::string> out;
    base::Error err = store_.Walk([&out](const EventPtr& e) -> base::Error {
      out.push_back(e->UniqueID().value->value + "=" + e->Name().value.value_or(""));
      return {};
    });
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a vector does not allow.
    EXPECT_FALSE(err) << err.Message();
    return out;
  }
  void Set(const std::string& id, const std::string& name) {
    base::Error err = store_.Set(NewEvent(id, name));
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // after the failure is recorded.
    ASSERT_FALSE(err) << err.Message();
  }
  // "name id" of every post.
  std::vector<std::string> Posts() {
    std::vector<std::string> out;
    for (const auto& p : rec_.posts) {
      // Metadata posts carry no event ID and are listed by their bare name, as in
      // "events.store.metadata".
      const auto* id = p.Get<specification::UniqueID>(kInfoEventID);
      out.push_back(id ? p.name + " " + id->value : p.name);
    }
    return out;
  }

  // Declared first because the store and the recorder are built from *bc_; members are destroyed
  // in reverse order, so the controller also outlives both.
  std::unique_ptr<broadcast::BroadcastController> bc_;
  Store store_;
  broadcast::testing::Recorder rec_;
};

TEST_F(StoreTest, SetPostsOnlyWhenTheStoredFormChanges) {
  Set("A", "first");
  Set("A", "first");
  EXPECT_THAT(Posts(), ElementsAre("events.store.set A"));
  // The cast gives the store's address the type in which a post holds its sender, so that both
  // sides compare as the same kind of value.
  EXPECT_EQ(rec_.posts[0].from, static_cast<broadcast::Broadcaster>(&store_));
  Set("A", "second");
  EXPECT_THAT(Posts(), ElementsAre("events.store.set A", "events.store.set A"));
}

TEST_F(StoreTest, AccessRightsStayWithTheStore) {
  store_.SetRights({kRead});
  auto event = NewEvent("A", "a");
  // These rights differ from the store's {kRead}, so the checks below can tell whose rights a read
  // event carries.
  event->PrivateAccessRights = {{kUpdate}, true};
  ASSERT_FALSE(store_.Set(event));
  event->PrivateAccessRights = {{kRead, kUpdate}, true};
  ASSERT_FALSE(store_.Set(event));
  // Two sets, one post: the second event is the first with other rights, which do not enter the
  // comparison.
  EXPECT_EQ(rec_.posts.size(), 1u) << "events differing only in their rights are one event";

  // Two levels to check: the result says whether the read worked, the pointer in it whether the
  // event exists. An unknown ID gives a good result holding null, as "B" shows below.
  auto got = store_.Event("A");
  ASSERT_TRUE(got.has_value() && *got);
  // The event was set with kUpdate among its rights, yet reads back with exactly the store's own.
  EXPECT_EQ((*got)->PrivateAccessRights.items, std::vector<specification::Right>{kRead});
  (*got)->PrivateAccessRights.items.push_back(kUpdate);
  EXPECT_EQ(store_.Rights(), std::vector<specification::Right>{kRead}) << "the record holds a copy";

  ASSERT_FALSE(store_.Walk([](const EventPtr& e) -> base::Error {
    // The rights field belongs to the in-memory record, not to the interface a walk hands out,
    // hence the cast. Unlike Event, a walk leaves the rights nil.
    auto* record = dynamic_cast<specification::inmemory::Event*>(e.get());
    EXPECT_TRUE(record && record->PrivateAccessRights.IsNil());
    return {};
  }));
  auto none = store_.Event("B");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, nullptr);
}

TEST_F(StoreTest, WalksInByteOrderOfIDs) {
  // Set in an order that is not the expected one. Bytes decide, not numbers or letters regardless
  // of case: '1' sorts before '9', so "10" precedes "9", and capitals sort before small letters.
  for (const char* id : {"b", "A", "a", "9", "10"}) Set(id, "");
  EXPECT_THAT(Walked(), ElementsAre("10=", "9=", "A=", "a=", "b="));
}

// Both walks: the copying one and the one over the store's own records.
TEST_F(StoreTest, WalkSkipsWhatItsFunctionRemovedAndStopsAtAnError) {
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "WalkStored" : "Walk");
    auto walk = [&](const WalkFunc& fn) { return stored ? store_.WalkStored(fn) : store_.Walk(fn); };
    for (const char* id : {"a", "b", "c"}) Set(id, "");
    std::vector<std::string> seen;
    base::Error err = walk([&](const EventPtr& e) -> base::Error {
      seen.push_back(e->UniqueID().value->value);
      // Runs at every visit. At "a" it removes "b" ahead of the walk; at "c" there is no "b" left
      // and the call does nothing.
      store_.Remove("b");
      return {};
    });
    EXPECT_FALSE(err);
    EXPECT_THAT(seen, ElementsAre("a", "c"));

    // Puts "b" back, so that the next walk has three events and stopping at the second leaves "c"
    // unvisited.
    Set("b", "");
    seen.clear();
    const base::Error boom = base::New("boom");
    err = walk([&](const EventPtr& e) -> base::Error {
      seen.push_back(e->UniqueID().value->value);
      // An empty error lets the walk go on. The second visit returns boom, which must come back as
      // the same error.
      return seen.size() == 2 ? boom : base::Error();
    });
    EXPECT_EQ(err, boom);
    EXPECT_THAT(seen, ElementsAre("a", "b"));
    // Both passes share one store, so the second walk kind has to start from an empty one.
    store_.RemoveAll();
  }
}

// The walk visits the IDs of its start: an ID its function adds is not
// visited, one it removes is skipped, one it changes is seen as changed, and
// a walk inside the function does the same over the store as it is then.
TEST_F(StoreTest, WalkVisitsTheIDsOfItsStartAsTheyAreWhenReached) {
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "WalkStored" : "Walk");
    auto walk = [&](const WalkFunc& fn) { return stored ? store_.WalkStored(fn) : store_.Walk(fn); };
    // The gaps between these IDs leave room for "b", which is added during the walk.
    for (const char* id : {"a", "c", "e", "g"}) Set(id, "");
    std::vector<std::string> seen;
    std::vector<std::string> inner;
    base::Error err = walk([&](const EventPtr& e) -> base::Error {
      const std::string id = e->UniqueID().value->value;
      seen.push_back(id + "=" + e->Name().value.value_or(""));
      if (id == "a") {
        Set("b", "");          // added behind the walk's place: not visited
        Set("c", "changed");   // changed ahead of it: seen as changed
        Set("h", "");          // added ahead of it: not visited
      } else if (id == "c") {
        store_.Remove("e");
        Set("e", "again");     // removed and added again: visited
        // Taken after "e" is back and before "g" goes, so the inner walk lists all six events,
        // among them "b" and "h", which the outer walk does not visit.
        inner = Walked();
        store_.Remove("g");
      }
      return {};
    });
    EXPECT_FALSE(err);
    // "g" was among the IDs at the start but was removed during the visit to "c", so it is missing
    // here.
    EXPECT_THAT(seen, ElementsAre("a=", "c=changed", "e=again"));
    EXPECT_THAT(inner, ElementsAre("a=", "b=", "c=changed", "e=again", "g=", "h="));
    store_.RemoveAll();
  }
}

// Walk hands a fresh record each time, WalkStored the store's own one.
TEST_F(StoreTest, OnlyTheStoredWalkSharesTheRecord) {
  Set("a", "x");
  // Addresses only, never followed. The two copies are not compared with each other: the first may
  // be freed before the second is made, and the second could then get the same address.
  std::vector<const void*> copies, own;
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(store_.Walk([&](const EventPtr& e) -> base::Error {
      copies.push_back(e.get());
      return {};
    }));
    ASSERT_FALSE(store_.WalkStored([&](const EventPtr& e) -> base::Error {
      own.push_back(e.get());
      return {};
    }));
  }
  // The store still holds its own record, so a copy cannot share its address.
  EXPECT_NE(copies[0], own[0]);
  EXPECT_EQ(own[0], own[1]);
  EXPECT_THAT(Walked(), ElementsAre("a=x"));
}

TEST_F(StoreTest, ReplaceKeepsLastOccurrencesSetsThemInListOrderThenRemoves) {
  Set("C", "c");
  Set("A", "old");
  Set("0", "zero");
  rec_.Clear();
  // The last "A" stands at place 2, after "B" at place 1, so "B" is set first and then "A" with
  // the name "second"; "first" is never posted. "0" and "C" are not in the list and go afterwards,
  // in ID order although "C" was set first.
  ASSERT_FALSE(store_.Replace({NewEvent("A", "first"), NewEvent("B", "b"), NewEvent("A", "second")}));
  EXPECT_THAT(Posts(), ElementsAre("events.store.set B", "events.store.set A", "events.store.removed 0",
                                   "events.store.removed C"));
  EXPECT_THAT(Walked(), ElementsAre("A=second", "B=b"));

  rec_.Clear();
  // An empty list is a valid one and removes everything, with one post for each event.
  ASSERT_FALSE(store_.Replace({}));
  EXPECT_THAT(Posts(), ElementsAre("events.store.removed A", "events.store.removed B"));
}

TEST_F(StoreTest, ReplaceWithAnUnreadableIDChangesNothing) {
  Set("A", "a");
  rec_.Clear();
  auto noID = std::make_shared<specification::inmemory::Event>();
  // The readable event comes first on purpose: "B" must not be stored before the missing ID of the
  // second is found.
  base::Error err = store_.Replace({NewEvent("B", "b"), noID});
  EXPECT_TRUE(err);
  EXPECT_THAT(rec_.posts, IsEmpty());
  EXPECT_THAT(Walked(), ElementsAre("A=a"));
  EXPECT_TRUE(store_.Set(noID)) << "Set refuses it too";
}

TEST_F(StoreTest, RemoveAndRemoveAllPostPerPresentEvent) {
  Set("b", "");
  Set("a", "");
  rec_.Clear();
  // Nothing is stored under "x", so this posts nothing. The RemoveAll below then finds only "a",
  // as "b" is already gone.
  store_.Remove("x");
  store_.Remove("b");
  store_.RemoveAll();
  EXPECT_THAT(Posts(), ElementsAre("events.store.removed b", "events.store.removed a"));
}

TEST_F(StoreTest, Metadata) {
  // A missing key reads as an empty string, not as an error.
  EXPECT_EQ(store_.Metadata("k"), "");
  store_.ReplaceMetadata({{"k", ""}});
  EXPECT_THAT(rec_.posts, IsEmpty()) << "an empty value counts as absent";
  // The first call adds the key and posts; the second finds the same value and does not.
  store_.SetMetadata("k", "");
  store_.SetMetadata("k", "");
  EXPECT_EQ(rec_.posts.size(), 1u) << "an absent key is added even when empty";

  store_.SetMetadata("a", "1");
  store_.SetMetadata("b", "2");
  rec_.Clear();
  // Before this the store holds k="", a="1" and b="2". The call changes "a", adds "c", drops "k"
  // and leaves "b" alone, all under a single post.
  store_.ReplaceMetadata({{"a", "10"}, {"b", "2"}, {"c", "3"}});
  EXPECT_THAT(Posts(), ElementsAre("events.store.metadata")) << "two changed, one removed: one post";
  EXPECT_EQ(store_.Metadata("k"), "");
  EXPECT_EQ(store_.Metadata("a"), "10");
  EXPECT_EQ(store_.Metadata("c"), "3");

  rec_.Clear();
  // Removing a missing key posts nothing, so the one post expected comes from "a".
  store_.RemoveMetadata("missing");
  store_.RemoveMetadata("a");
  EXPECT_THAT(Posts(), ElementsAre("events.store.metadata"));
}

TEST_F(StoreTest, RestoreReplacesEventsAndMetadata) {
  events::testing::EventHooks hooks;
  Set("old", "");
  store_.SetMetadata("name", "x");
  store_.SetRights({kRead});
  rec_.Clear();
  // The second event has no ID: expansion gives it one.
  base::Error err = store_.RestoreFromPropertyList(specification::Ctx(), PlistValue(R"(<plist><dict>
      <key>events</key><array>
        <dict><key>unique ID</key><string>B</string><key>name</key><string>b</string></dict>
        <dict><key>name</key><string>fresh</string></dict>
      </array></dict></plist>)"));
  ASSERT_FALSE(err) << err.Message();
  // "old" is not in the restored list and is gone.
  EXPECT_THAT(Walked(), ElementsAre("B=b", "ID-1=fresh"));
  EXPECT_EQ(store_.Metadata("name"), "") << "a missing metadata dictionary reads as empty";
  // Rights are no part of the property list, so a restore leaves them as they were set.
  EXPECT_EQ(store_.Rights(), std::vector<specification::Right>{kRead});
  // Sets come first in list order, then the removals, and last one post for the metadata, which
  // lost "name".
  EXPECT_THAT(Posts(), ElementsAre("events.store.set B", "events.store.set ID-1", "events.store.removed old",
                                   "events.store.metadata"));

  auto expanded = store_.Event("B");
  ASSERT_TRUE(expanded.has_value() && *expanded);
  EXPECT_EQ((*expanded)->PrivateEnabled, true) << "defaults are stored expanded";

  // An empty value is no failure: it restores to a store without events.
  ASSERT_FALSE(store_.RestoreFromPropertyList(specification::Ctx(), base::reflect::Any()));
  EXPECT_THAT(Walked(), IsEmpty());
}

// Writes after a restore compare with the restored events' JSON: an equal
// one posts nothing, in a restore over it as in a set.
TEST_F(StoreTest, RestoredEventsCompareByTheirJSON) {
  events::testing::EventHooks hooks;
  // A lambda without a return value, as the ASSERT inside needs.
  auto restore = [&] {
    base::Error err = store_.RestoreFromPropertyList(specification::Ctx(), PlistValue(R"(<plist><dict>
        <key>events</key><array>
          <dict><key>unique ID</key><string>B</string><key>name</key><string>b</string></dict>
        </array></dict></plist>)"));
    ASSERT_FALSE(err) << err.Message();
  };
  restore();
  auto read = store_.Event("B");
  ASSERT_TRUE(read.has_value() && *read);
  EXPECT_EQ((*read)->PrivateName, "b");
  rec_.Clear();
  // The record just read goes back unchanged, and the restore after it brings the same event, so
  // neither posts.
  ASSERT_FALSE(store_.Set(*read));
  restore();
  EXPECT_THAT(Posts(), IsEmpty());
  (*read)->PrivateName = "c";
  // The rename to "c" posts once, and the restore that brings back "b" posts again.
  ASSERT_FALSE(store_.Set(*read));
  restore();
  EXPECT_THAT(Posts(), ElementsAre("events.store.set B", "events.store.set B"));
}

// An event that does not read is left out alone, and said so: the others
// and the metadata are restored, and the refusal (ErrPartlyRestored) names
// the event by its place and ID, for the state file's controller to log and
// keep the file.
TEST_F(StoreTest, AnEventThatDoesNotReadIsLeftOutAndNamed) {
  events::testing::EventHooks hooks;
  Set("old", "");
  rec_.Clear();
  // The middle event has a dictionary where its name should be text, so that one alone cannot be
  // read.
  base::Error err = store_.RestoreFromPropertyList(specification::Ctx(), PlistValue(R"(<plist><dict>
      <key>events</key><array>
        <dict><key>unique ID</key><string>A</string><key>name</key><string>a</string></dict>
        <dict><key>unique ID</key><string>bad</string><key>name</key><dict/></dict>
        <dict><key>unique ID</key><string>C</string><key>name</key><string>c</string></dict>
      </array>
      <key>metadata</key><dict><key>name</key><string>x</string></dict></dict></plist>)"));
  EXPECT_TRUE(base::Is(err, persistence::ErrPartlyRestored)) << err.Message();
  // Places count from 0: the second event of the list is event 1.
  EXPECT_NE(err.Message().find("event 1 (\"bad\")"), std::string::npos) << err.Message();
  EXPECT_EQ(err.Message().find("\"A\""), std::string::npos) << err.Message();
  EXPECT_THAT(Walked(), ElementsAre("A=a", "C=c"));
  EXPECT_EQ(store_.Metadata("name"), "x");
  EXPECT_THAT(Posts(), ElementsAre("events.store.set A", "events.store.set C", "events.store.removed old",
                                   "events.store.metadata"));
}

TEST_F(StoreTest, RestoreThatCannotConvertChangesNothing) {
  Set("A", "a");
  rec_.Clear();
  // Here the list itself has the wrong type, so there are no single events to leave out, and the
  // whole restore fails before it touches the store.
  base::Error err = store_.RestoreFromPropertyList(specification::Ctx(), PlistValue(R"(<plist><dict>
      <key>events</key><string>not a list</string></dict></plist>)"));
  EXPECT_TRUE(err);
  EXPECT_THAT(Walked(), ElementsAre("A=a"));
  EXPECT_THAT(rec_.posts, IsEmpty());
}

TEST_F(StoreTest, PropertyListWritesEventsInIDOrderWithoutRights) {
  store_.SetRights({kRead});
  Set("b", "B");
  Set("a", "A");
  // A metadata key may be spelled like an event's field; it stays in the metadata dictionary and
  // does not mix with the events' IDs.
  store_.SetMetadata("unique ID", ".host");
  auto value = store_.CreatePropertyList(specification::Ctx());
  ASSERT_TRUE(value.has_value()) << value.error().Message();
  // Compared in canonical XML, so that only the content counts. The access rights are written as
  // empty arrays although the store has kRead.
  EXPECT_EQ(events::testing::CanonicalXML(*value), events::testing::CanonicalXML(PlistValue(R"(<plist><dict>
      <key>events</key><array>
        <dict><key>access rights</key><array/><key>name</key><string>A</string><key>unique ID</key><string>a</string></dict>
        <dict><key>access rights</key><array/><key>name</key><string>B</string><key>unique ID</key><string>b</string></dict>
      </array>
      <key>metadata</key><dict><key>unique ID</key><string>.host</string></dict></dict></plist>)")));
}

// The state file is the daemon's own and as large as the schedule it
// holds: 100,000 events (as many as one request may carry) written by its
// controller read back whole, though their records are many times the size
// of the file; and so do 2,000 events that share one long name, which the
// file holds once and every event's record holds again (16 MB of names
// from a file of about 130 kB).
TEST_F(StoreTest, AStateFileOfAHundredThousandEventsRestores) {
  events::testing::EventHooks hooks;
  struct Case {
    int events;
    std::string name;
  };
  for (const Case& c : {Case{100000, "event"}, Case{2000, std::string(8000, 'n')}}) {
    SCOPED_TRACE(base::Sprintf("%d events named with %d bytes", c.events, c.name.size()));
    Store full(*bc_);
    // The zero padding makes byte order equal to number order, which the checks of the first and
    // last event rely on: without it "E10" would sort before "E9".
    for (int i = 0; i < c.events; ++i) ASSERT_FALSE(full.Set(NewEvent(base::Sprintf("E%06d", i), c.name)));
    auto value = full.CreatePropertyList(specification::Ctx());
    ASSERT_TRUE(value.has_value()) << value.error().Message();

    // The process ID keeps test runs going on at the same time out of each other's folder.
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("qk-store-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    // Deletes the folder when the loop body is left, also by a failed ASSERT; the next case
    // creates it anew.
    struct removed {
      std::string path;
      ~removed() { std::filesystem::remove_all(path); }
    } atEnd{folder};
    base::Error err =
        persistence::New("state", folder, base::Logger())
            ->SetPropertyList(base::reflect::Any(std::map<std::string, base::reflect::Any>{{"events", *value}}));
    ASSERT_FALSE(err) << err.Message();

    // A second controller over the same folder reads the state, so what comes back has been
    // through the file and not just the first one's memory.
    auto read = persistence::New("state", folder, base::Logger())->CopyDeferredPropertyList();
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    const auto* parts = read->As<std::map<std::string, base::reflect::Any>>();
    ASSERT_TRUE(parts != nullptr && parts->contains("events"));
    Store restored(*bc_);
    err = restored.RestoreFromPropertyList(specification::Ctx(), parts->at("events"));
    ASSERT_FALSE(err) << err.Message();
    std::vector<std::string> walked;
    err = restored.Walk([&walked](const EventPtr& e) -> base::Error {
      walked.push_back(e->UniqueID().value->value + "=" + e->Name().value.value_or(""));
      return {};
    });
    ASSERT_FALSE(err) << err.Message();
    // Fatal, because front() and back() below are undefined on an empty vector.
    ASSERT_EQ(walked.size(), static_cast<size_t>(c.events));
    EXPECT_EQ(walked.front(), "E000000=" + c.name);
    EXPECT_EQ(walked.back(), base::Sprintf("E%06d=%s", c.events - 1, c.name));
  }
}

// Snapshots after a few changes, after many and after a restore list the
// events as a walk does: every change since the last snapshot shows.
TEST_F(StoreTest, EverySnapshotListsTheEventsAsTheyStand) {
  auto listed = [&] {
    std::vector<std::string> out;
    auto value = store_.CreatePropertyList(specification::Ctx());
    EXPECT_TRUE(value.has_value());
    // The EXPECT above does not stop the lambda, so a failed result must be caught here before it
    // is dereferenced.
    if (!value) return out;
    // Written to XML and parsed again, the snapshot becomes plain maps, lists and strings, which
    // the As calls below can take out.
    auto plain = PlistValue(events::testing::CanonicalXML(*value));
    const auto* dict = plain.As<std::map<std::string, base::reflect::Any>>();
    EXPECT_NE(dict, nullptr);
    if (dict == nullptr) return out;
    for (const auto& e : *dict->at("events").As<std::vector<base::reflect::Any>>()) {
      const auto& fields = *e.As<std::map<std::string, base::reflect::Any>>();
      out.push_back(*fields.at("unique ID").As<std::string>() + "=" + *fields.at("name").As<std::string>());
    }
    return out;
  };
  Set("m", "M");
  Set("c", "C");
  EXPECT_EQ(listed(), Walked());
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps run in order on one store and build on each other, with a snapshot after each: "m",
  // removed in the third, stays away in the later ones.
  const Step steps[] = {
      {"one added before", [&] { Set("a", "A"); }},
      {"one renamed", [&] { Set("c", "C2"); }},
      {"one removed", [&] { store_.Remove(specification::UniqueID("m")); }},
      {"added and removed again", [&] {
         // Comes and goes between two snapshots, so the next one must look like the last.
         Set("x", "X");
         store_.Remove(specification::UniqueID("x"));
       }},
      {"nothing", [] {}},
      {"many", [&] {
         // Adds "n0" to "n1199" and takes "n7" out again, far more changes between two snapshots
         // than in the steps before.
         for (int i = 0; i < 1200; ++i) Set("n" + std::to_string(i), "N");
         store_.Remove(specification::UniqueID("n7"));
       }},
      {"a few after many", [&] {
         Set("b", "B");
         store_.Remove(specification::UniqueID("a"));
         Set("n5", "N5");
         // The number is appended to "n1", so i = 0 to 9 removes "n10" to "n19" and i = 10 to 39
         // removes "n110" to "n139", all of them present after the step before.
         for (int i = 0; i < 40; ++i) store_.Remove(specification::UniqueID("n1" + std::to_string(i)));
       }},
      {"all removed", [&] { store_.RemoveAll(); }},
  };
  // Each snapshot writes the bytes that a plain list of the stored records
  // writes.
  auto plainBytes = [&] {
    std::vector<InMemoryEvent> records;
    // The stored walk gives the store's own records, without a fresh copy of each; the cast
    // recovers the record type that the list is written from.
    EXPECT_FALSE(store_.WalkStored([&](const EventPtr& e) {
      records.push_back(std::dynamic_pointer_cast<specification::inmemory::Event>(e));
      return base::Error();
    }));
    // The metadata can be a fixed empty map because this test sets none.
    std::map<std::string, base::reflect::Any> plain{
        {"events", base::reflect::Any(records)}, {"metadata", base::reflect::Any(std::map<std::string, std::string>())}};
    return common::plist::Marshal(plain, common::plist::Format::kBinary).value();
  };
  auto snapshotBytes = [&] {
    auto value = store_.CreatePropertyList(specification::Ctx());
    EXPECT_TRUE(value.has_value());
    return value ? common::plist::Marshal(*value, common::plist::Format::kBinary).value() : std::string();
  };
  // A snapshot kept while the store changes keeps what it listed.
  Set("k", "K");
  // Held across all the steps and compared with its first text at the end, when the store is
  // empty.
  auto kept = store_.CreatePropertyList(specification::Ctx());
  ASSERT_TRUE(kept.has_value());
  const std::string before = events::testing::CanonicalXML(*kept);
  EXPECT_EQ(common::plist::Marshal(*kept, common::plist::Format::kBinary).value(), plainBytes());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(listed(), Walked());
    EXPECT_EQ(snapshotBytes(), plainBytes());
  }
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(events::testing::CanonicalXML(*kept), before);
}

// Inserts, erases and sets at random places, in chunks of 4, against a
// vector: the list reads as the vector does after each, and copies taken
// along the way keep what they held (their chunks are shared, never
// changed).
TEST(ChunkedTest, ChangesAsAVectorAndCopiesKeepTheirs) {
  // A fixed seed gives the same sequence of operations in every run, so a failure at a given step
  // can be repeated.
  std::mt19937 random(7);
  // Chunks of 4 are small enough that a short list already spans several of them.
  Chunked<int, 4> list;
  std::vector<int> model;
  std::vector<std::pair<Chunked<int, 4>, std::vector<int>>> copies;
  auto same = [](const Chunked<int, 4>& l, const std::vector<int>& v) {
    std::vector<int> got;
    for (size_t i = 0; i < l.size(); ++i) got.push_back(l[i]);
    return got == v;
  };
  for (int step = 0; step < 2000; ++step) {
    const size_t n = model.size();
    const int op = static_cast<int>(random() % 3);
    // An empty list has nothing to erase or set, so whatever was drawn becomes an insert; this
    // also keeps the two random() % n below from dividing by zero.
    if (op == 0 || n == 0) {
      // n + 1 places, since an insert may also go after the last element.
      const size_t at = random() % (n + 1);
      list.Insert(at, step);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), step);
    } else if (op == 1 && n > 0) {
      const size_t at = random() % n;
      list.Erase(at);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      const size_t at = random() % n;
      // An insert writes the step and a set its negative, and step 0 is an insert because the list
      // is empty, so no value is written twice and a misplaced element shows.
      list.Set(at, -step);
      model[at] = -step;
    }
    ASSERT_TRUE(same(list, model)) << "step " << step;
    // Copies are taken at steps 0, 97, 194 and so on to 1940, and checked only after the loop,
    // when later changes have had their chance to reach the chunks they share.
    if (step % 97 == 0) copies.emplace_back(list, model);
  }
  for (const auto& [copy, held] : copies) EXPECT_TRUE(same(copy, held));
  // Sorted, it is searched as std::lower_bound searches.
  std::vector<int> sorted;
  // Even numbers 0 to 98, so odd keys fall between elements.
  for (int i = 0; i < 50; ++i) sorted.push_back(2 * i);
  Chunked<int, 4> searched(sorted);
  // Covers keys before, on, between and after the elements: 7 and 8 both give place 4, where 8
  // stands, and 99 gives 50, the size.
  for (int key = -1; key <= 101; ++key) {
    EXPECT_EQ(searched.LowerBound(key, std::less<int>()),
              static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), key) - sorted.begin()))
        << key;
  }
}

// Codecs read and write it as the vector of its elements (a decoder adds to
// what it holds, as to a vector), a copy sharing its chunks left as it was.
TEST(ChunkedTest, ReflectsAsAList) {
  std::vector<std::string> texts;
  // 11 is no multiple of 4, so the elements cannot fill every chunk.
  for (int i = 0; i < 11; ++i) texts.push_back("t" + std::to_string(i));
  Chunked<std::string, 4> list(texts);
  const auto bytes = common::plist::Marshal(texts, common::plist::Format::kBinary);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(common::plist::Marshal(list, common::plist::Format::kBinary).value(), *bytes);
  // Both copies are taken before decoding: one is decoded into, while the other must still hold
  // the 11 texts afterwards.
  Chunked<std::string, 4> decoded = list;
  const Chunked<std::string, 4> shared = list;
  std::vector<std::string> other = {"a", "b", "c", "d", "e"};
  const std::string more = common::plist::Marshal(other, common::plist::Format::kBinary).value();
  std::vector<std::string> want = texts;
  // The vector decodes the same bytes over the same starting texts, so its result sets what the
  // chunked list has to match.
  ASSERT_FALSE(common::plist::Unmarshal(more, want).err);
  ASSERT_FALSE(common::plist::Unmarshal(more, decoded).err);
  // Fatal, as the loop below indexes both lists up to this size.
  ASSERT_EQ(decoded.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(decoded[i], want[i]);
  ASSERT_EQ(shared.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(shared[i], texts[i]);
}

}  // namespace
}  // namespace events::store
