/*
 * Drives Domains through a real broadcast controller and checks what it stores, what it posts and
 * what it answers. The fixture creates the engine and host domains and only then starts recording.
 * Its helpers turn domains, posts and walked events into short strings, so that a test compares
 * whole ordered lists and an extra, missing or misplaced entry fails it.
 */
#include "events/domains/domains.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testdata_testing.h"
#include "broadcast/recorder_testing.h"
#include "events/store/events_testing.h"
#include "internal/copies/copies.h"
#include "specification/wire_testing.h"

namespace events::domains {
namespace {

using ::events::testing::NewEvent;
using ::events::testing::PlistValue;
using ::specification::Ctx;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using R = specification::Right;

class DomainsTest : public ::testing::Test {
 protected:
  DomainsTest() : bc_(broadcast::NewBroadcastController("test", nullptr, base::Logger())), rec_(*bc_) {
    // Both domains exist before the recorder observes, so the posts of their creation are not in
    // the record and each test starts with an empty one.
    domains_ = New(*bc_);
    EXPECT_FALSE(domains_->SetWithTypeEngine(".engine", ".engine"));
    EXPECT_FALSE(domains_->SetWithTypeDevice(".host", ".host"));
    rec_.Observe(domains_.get());
  }

  // "type ID name rights... [source]" of every domain, in order.
  std::vector<std::string> Structures() {
    auto list = domains_->DomainStructures(Ctx());
    EXPECT_TRUE(list.has_value()) << list.error().Message();
    std::vector<std::string> out;
    // On an error the loop runs over an empty list, so the failed expectation above is reported
    // and the test goes on without reading a missing value.
    for (const auto& d : list.value_or(std::vector<std::shared_ptr<specification::Domain>>{})) {
      auto* r = dynamic_cast<specification::inmemory::Domain*>(d.get());
      std::string line = r->PrivateType->String() + " " + r->PrivateUniqueID->value + " " + *r->PrivateName;
      for (R right : r->PrivateContentRights.items) line += " [" + right.String() + "]";
      // Appended only when set, so a line without a source also shows that the field was left
      // empty.
      if (r->PrivateSourceId) line += " " + r->PrivateSourceId->value;
      out.push_back(line);
    }
    return out;
  }
  // "name domainid [eventid]" of every post.
  std::vector<std::string> Posts() {
    std::vector<std::string> out;
    for (const auto& p : rec_.posts) {
      // Checked for each post: observers must see Domains as the sender, not the store in which
      // the change began.
      EXPECT_EQ(p.from, static_cast<broadcast::Broadcaster>(domains_.get()));
      std::string line = p.name;
      // The lookup types matter: the domain ID is posted as a std::string and the event ID as a
      // UniqueID.
      if (const auto* d = p.Get<std::string>(kInfoDomainID)) line += " " + *d;
      if (const auto* e = p.Get<specification::UniqueID>(kInfoEventID)) line += " " + e->value;
      out.push_back(line);
    }
    return out;
  }
  // "domain:id" of every event WalkEvents visits.
  std::vector<std::string> Walked() {
    std::vector<std::string> out;
    base::Error err = domains_->WalkEvents(
        [&](const specification::UniqueID& d, const std::string&, const EventPtr& e) -> base::Error {
          out.push_back(d.value + ":" + e->UniqueID().value->value);
          return {};
        });
    EXPECT_FALSE(err) << err.Message();
    return out;
  }

  // Members end in reverse order, so domains_ goes first and can still stop observing through the
  // controller, which has to be declared before it.
  std::unique_ptr<broadcast::BroadcastController> bc_;
  broadcast::testing::Recorder rec_;
  std::unique_ptr<Domains> domains_;
};

TEST_F(DomainsTest, EngineAndHostWithTheirTypesAndRights) {
  EXPECT_THAT(Structures(), ElementsAre("engine .engine .engine [can read]",
                                        "device .host .host [can read] [can update] [can remove]"));
  EXPECT_EQ(domains_->TypeOf(".host").value_or(specification::DomainType()), specification::DomainType::kDevice);

  // The engine domain exists with another type, so the call must fail without taking the new name;
  // the last line of the test reads the name again.
  base::Error err = domains_->SetWithTypeDevice(".engine", "renamed");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(domain ".engine": type conflict)");
  const auto* de = base::As<DomainError>(err);
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(de->Op, "type conflict");
  // Same type and same name: the call succeeds, and as no metadata changes, the record checked
  // next stays empty.
  EXPECT_FALSE(domains_->SetWithTypeEngine(".engine", ".engine"));
  EXPECT_THAT(rec_.posts, IsEmpty());
  EXPECT_EQ(Structures()[0], "engine .engine .engine [can read]");
}

TEST_F(DomainsTest, ServerDomainLifecycle) {
  ASSERT_FALSE(domains_->SetWithTypeServer("S", "Server", "SRC"));
  // A repeat with equal values. The two posts expected below both come from the first call, one
  // for the name and one for the source ID.
  ASSERT_FALSE(domains_->SetWithTypeServer("S", "Server", "SRC"));
  EXPECT_THAT(Posts(), ElementsAre("domains.set S", "domains.set S"));
  EXPECT_EQ(Structures()[2], "server S Server [can read] SRC");

  for (const char* id : {"1", "2", "3"}) ASSERT_FALSE(domains_->SetEvent("S", NewEvent(id, "")));
  // Clears the two creation posts and those of the three events, so that the removal is seen
  // alone.
  rec_.Clear();
  ASSERT_FALSE(domains_->Remove("S"));
  // One post for the domain and none for its three events.
  EXPECT_THAT(Posts(), ElementsAre("domains.removed S"));
  EXPECT_THAT(Walked(), IsEmpty());

  // The removed store is no longer observed or reachable.
  for (base::Error e : {domains_->Remove("S"), domains_->SetEvent("S", NewEvent("4", "")),
                        domains_->RemoveEventWithID("S", "1"), domains_->RemoveAllEvents("S"),
                        domains_->ReplaceEvents("S", {}), domains_->TypeOf("S").error()}) {
    // Each operation on a dropped ID gives the same error, which also shows that SetEvent does not
    // create a domain.
    EXPECT_EQ(e.Message(), R"(domain "S": unknown)");
  }
}

TEST_F(DomainsTest, RelaysEventChangesAndFindsTheEffectiveCopy) {
  ASSERT_FALSE(domains_->SetEvent(".host", NewEvent("X", "host copy")));
  ASSERT_FALSE(domains_->SetEvent(".engine", NewEvent("X", "engine copy")));
  // Removes the engine's copy only; the one in .host stays and matters again further down.
  ASSERT_FALSE(domains_->RemoveEventWithID(".engine", "X"));
  EXPECT_THAT(Posts(), ElementsAre("domains.setevent .host X", "domains.setevent .engine X",
                                   "domains.removedevent .engine X"));

  ASSERT_FALSE(domains_->SetEvent(".engine", NewEvent("X", "engine copy")));
  auto found = domains_->Event("X");
  ASSERT_TRUE(found.has_value() && *found);
  // Both domains hold X now. The engine copy wins because .engine was created first, although
  // .host received its copy earlier.
  EXPECT_EQ((*found)->Name().value, "engine copy");
  EXPECT_EQ((*found)->Domain().value->value, ".engine");
  // The access rights are those of an engine domain; a host copy would also have update and
  // removal.
  EXPECT_EQ((*found)->Event->PrivateAccessRights.items, std::vector<R>{R::kCanRead});
  // A copy keeps the record's own (unset) domain field; only Domain()
  // answers the holder.
  auto copy = internal::Copy(*found);
  ASSERT_TRUE(copy.has_value());
  EXPECT_FALSE((*copy)->PrivateDomain.has_value());
  EXPECT_EQ((*copy)->PrivateName, "engine copy");

  // With the engine's copy gone the search falls through to .host, so the same ID now has another
  // holder.
  ASSERT_FALSE(domains_->RemoveEventWithID(".engine", "X"));
  EXPECT_EQ(domains_->DomainWithEvent("X").value(), specification::UniqueID(".host"));
  EXPECT_THAT(Walked(), ElementsAre(".host:X"));
  // An unknown event is an empty optional and not an error.
  EXPECT_EQ(domains_->DomainWithEvent("nowhere").value(), std::nullopt);
}

// Observers take their "now" from a notification's context: a clock handed
// in reaches them from domains made before and after it was set.
TEST_F(DomainsTest, NotificationsCarryTheContextSet) {
  struct Clocked final : broadcast::Observer {
    base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&, broadcast::Broadcaster,
                                     std::string_view name, const broadcast::Info&) override {
      // Writes down the time an observer would read from the context it is given, next to the name
      // of the notification.
      seen.push_back(std::string(name) + " " + ctx.Clock().Now().UTC().Format(base::kRFC3339));
      return {};
    }
    std::vector<std::string> seen;
  } clocked;
  bc_->AddObserver(&clocked, domains_.get());
  auto clock = std::make_shared<base::FakeClock>(base::Date(2026, base::Month::kJanuary, 5, 9, 0, 0, 0, base::UTC()));
  // Set when .host exists and S does not, so the events below cover both the hand-over to existing
  // stores and the context given to a new one.
  domains_->SetNotificationContext(base::WithClock(base::Background(), clock));
  ASSERT_FALSE(domains_->SetEvent(".host", NewEvent("X", "x")));
  ASSERT_FALSE(domains_->SetWithTypeServer("S", "server", "source"));
  ASSERT_FALSE(domains_->SetEvent("S", NewEvent("Y", "y")));
  // Guards front and back, which must not be called on an empty vector.
  ASSERT_GE(clocked.seen.size(), 3u);
  EXPECT_EQ(clocked.seen.front(), "domains.setevent 2026-01-05T09:00:00Z");
  EXPECT_EQ(clocked.seen.back(), "domains.setevent 2026-01-05T09:00:00Z");
  for (const std::string& line : clocked.seen) EXPECT_TRUE(line.ends_with(" 2026-01-05T09:00:00Z")) << line;
  // The observer is a local and ends before the controller does, so it has to be taken out first.
  bc_->RemoveObservationsBy(&clocked);
}

TEST_F(DomainsTest, RefusesWhatIsNotItsStoresNotification) {
  ::events::store::Store stranger(*bc_);
  // The name is passed as a store's set notification while the sender is a store that was never
  // added, so the refusal rests on the sender's address.
  base::Error err = domains_->BroadcasterDidNotify(Ctx(), *bc_, &stranger, "events.store.set", {});
  EXPECT_EQ(err.Message(), "unexpected broadcaster, broadcast.Broadcaster");
  EXPECT_THAT(rec_.posts, IsEmpty());
}

TEST_F(DomainsTest, RestoreSwapsInWholeDomainsWithoutPosting) {
  // Marks the present state: as long as this event is found, no restore has replaced the domains.
  ASSERT_FALSE(domains_->SetEvent(".host", NewEvent("keep", "")));
  rec_.Clear();

  // An empty or missing "domains" array is a file from before domains were
  // kept: nothing changes.
  ASSERT_FALSE(domains_->RestoreFromPropertyList(Ctx(), PlistValue("<plist><dict><key>domains</key><array/></dict></plist>")));
  // An empty value has no domains key at all and is accepted like the empty array before it.
  ASSERT_FALSE(domains_->RestoreFromPropertyList(Ctx(), base::reflect::Any()));
  EXPECT_THAT(Walked(), ElementsAre(".host:keep"));

  // Both entries read well and share the ID D, so the failure comes only when the second store is
  // about to be indexed, after the first was built.
  base::Error err = domains_->RestoreFromPropertyList(Ctx(), PlistValue(R"(<plist><dict><key>domains</key><array>
      <dict><key>metadata</key><dict><key>unique ID</key><string>D</string><key>type</key><string>server</string></dict></dict>
      <dict><key>metadata</key><dict><key>unique ID</key><string>D</string><key>type</key><string>server</string></dict></dict>
      </array></dict></plist>)"));
  EXPECT_EQ(err.Message(), R"(duplicate domain "D")");
  // The first D must not have been swapped in: the event is still there and the domains are still
  // two.
  EXPECT_THAT(Walked(), ElementsAre(".host:keep"));
  EXPECT_EQ(Structures().size(), 2u);

  events::testing::EventHooks hooks;
  err = domains_->RestoreFromPropertyList(
      Ctx(), PlistValue(events::testing::ReadFixture(std::string(base::testdata::kFolder) + "/domains.plist")));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(rec_.posts, IsEmpty());
  // The event named keep is gone: a full restore replaces the contents of .host and does not merge
  // them.
  EXPECT_THAT(Walked(), ElementsAre(".host:E1", "S:E2"));
  EXPECT_THAT(Structures(), ElementsAre("engine .engine .engine [can read]",
                                        "device .host .host [can read] [can update] [can remove]",
                                        "server S Server [can read] SRC"));

  // The restored stores are observed, the dropped ones are not.
  ASSERT_FALSE(domains_->SetEvent("S", NewEvent("E3", "")));
  // Exactly one post shows that the restored store is observed once; a second observation would
  // risk relaying the change twice.
  EXPECT_THAT(Posts(), ElementsAre("domains.setevent S E3"));
}

TEST_F(DomainsTest, PropertyListRoundTrip) {
  events::testing::EventHooks hooks;
  base::reflect::Any fixture =
      PlistValue(events::testing::ReadFixture(std::string(base::testdata::kFolder) + "/domains.plist"));
  ASSERT_FALSE(domains_->RestoreFromPropertyList(Ctx(), fixture));
  auto written = domains_->CreatePropertyList(Ctx());
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  // Both sides go through the same canonical form, so the comparison is of content and not of how
  // the XML happens to be laid out.
  EXPECT_EQ(events::testing::CanonicalXML(*written), events::testing::CanonicalXML(fixture));
}

}  // namespace
}  // namespace events::domains
