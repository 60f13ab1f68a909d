/*
 * Drives the service through its whole cycle against a local HTTPS server, with a fake clock and a
 * run loop. The fixture's helpers run the service's calls on the loop and copy results out, so the
 * test thread doesn't share records with it. A typical test sets a source, fetches it, waits until
 * enough "sources.didendfetch" posts were seen, then compares state, domain events and posted
 * names. A gated route keeps a fetch open until server.Open, which lets a test look at the state
 * in between. Time passes when a test moves the clock or gives timerFired a context with a clock
 * of its own.
 */
#include "sources/sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/exec/exec.h"
#include "base/format.h"
#include "base/io/io.h"
#include "broadcast/looped_testing.h"
#include "common/plist/marshal.h"
#include "events/store/events_testing.h"
#include "internal/log_testing.h"
#include "persistence/persistence_testing.h"
#include "sources/https_server_testing.h"

namespace sources {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using specification::SourceState;
using testing::HTTPSServer;
using testing::TLSStream;

constexpr std::string_view kHead = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";

std::string Document(std::string_view root) { return std::string(kHead) + std::string(root) + "</plist>"; }

class SourcesTest : public ::testing::Test {
 protected:
  SourcesTest() {
    auto serve = [](std::string body, int status = 200) {
      // Captured by value: the routes outlive this constructor and run on the server's threads.
      return [body, status](HTTPSServer&, TLSStream& s) { HTTPSServer::Respond(s, status, body); };
    };
    std::string events = Document(R"(<array><dict><key>name</key><string>one</string></dict>
                                              <dict><key>name</key><string>two</string></dict></array>)");
    server.Handle("/events", serve(events));
    // The events document again, held until the test opens the gate, so
    // that a source can be seen mid-fetch.
    server.Handle("/gated-events", [events](HTTPSServer& srv, TLSStream& s) {
      srv.Gate();
      HTTPSServer::Respond(s, 200, events);
    });
    server.Handle("/dictionary", serve(Document("<dict/>")));
    server.Handle("/missing", serve("", 404));
    // Answers with an empty array, so a fetch that ends here leaves the domain without events.
    server.Handle("/gated", [](HTTPSServer& srv, TLSStream& s) {
      srv.Gate();
      HTTPSServer::Respond(s, 200, Document("<array/>"));
    });
    domains = events::domains::New(looped.controller());
    Limits limits;
    // The server's certificate is signed by the test CA, so the client must be given the CA's file
    // to accept it.
    limits.caFile = server.CAFile();
    fetch = std::make_unique<Fetch>(looped.controller(), lines.Logger(), "tarnwick-test/1", limits, ctx);
    looped.OnLoop([&] {
      // Built on the loop, where the service's methods run. Observe then records the names it
      // posts.
      service = New(looped.controller(), *made.timer, *domains, *fetch, lines.Logger());
      looped.Observe(service.get());
    });
  }
  ~SourcesTest() override {
    // The service goes first and on the loop: it holds a reference to the fetcher and observes the
    // fetcher's broadcaster while it is alive. The fetcher goes before the server it may still be
    // connected to.
    looped.OnLoop([&] { service.reset(); });
    fetch.reset();
  }

  base::Error Set(const std::string& id, const std::string& url, std::optional<std::string> notes = std::nullopt,
                  std::optional<int64_t> position = std::nullopt) {
    base::Error err;
    looped.OnLoop([&] { err = service->Set(ctx, id, url, notes, nullptr, position); });
    return err;
  }
  base::Error FetchSource(const std::string& id) {
    base::Error err;
    looped.OnLoop([&] { err = service->FetchSource(ctx, id); });
    return err;
  }
  // The source's record, read on the loop.
  source Record(const std::string& id) {
    // An unknown ID gives a blank record. The inner record is copied as well, since the loop goes
    // on changing the original.
    source out;
    looped.OnLoop([&] {
      for (const auto& s : service->Records()) {
        if (s->Source->PrivateUniqueID->value == id) {
          out = *s;
          out.Source = std::make_shared<specification::inmemory::Source>(*s->Source);
        }
      }
    });
    return out;
  }
  std::vector<std::string> IDs() {
    std::vector<std::string> out;
    looped.OnLoop([&] {
      for (const auto& s : service->SourceList()) out.push_back(s->UniqueID().value->value);
    });
    return out;
  }
  // The names of the events of the source's domain; "no domain" when it has
  // none.
  std::vector<std::string> DomainEvents(const std::string& id) {
    std::vector<std::string> out;
    looped.OnLoop([&] {
      base::Error err = domains->WalkDomainEvents(DomainID(id), [&](const auto&, const auto&, const auto& event) {
        out.push_back(event->Name().value.value_or(""));
        return base::Error();
      });
      // The walk fails for a domain that doesn't exist, which keeps a removed domain apart from an
      // empty one.
      if (err) out = {"no domain"};
    });
    return out;
  }
  int64_t TimerEntries() {
    // Takes the first member of the timer's log value as the number of entries, so the order of
    // that value matters here.
    base::LogValue v = made.timer->LogValue();
    return v.group().at(0).value.int_value();
  }
  // Waits for the end of the count-th fetch.
  void AwaitFetchEnd(size_t count = 1) {
    // Counts the posts seen since the last Clear, not since the fixture began: a test that doesn't
    // clear must pass 2 for its second fetch.
    ASSERT_TRUE(broadcast::testing::Eventually([&] {
      auto names = looped.Names();
      return static_cast<size_t>(std::count(names.begin(), names.end(), "sources.didendfetch")) >= count;
    }));
  }

  // This is 2027-01-15T08:00:00Z; the restore test stores the same time as its attempts.
  base::Time start = base::Unix(1800000000, 0);
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(start);
  // The members are built in the order written: the context needs the clock, the timer needs the
  // context and the log, and the loop needs what the timer hands out in made.due.
  base::Context ctx = base::WithClock(base::Background(), clock);
  internal::testing::Lines lines;
  HTTPSServer server;
  timer::Made made = timer::New(ctx, lines.Logger());
  broadcast::testing::Looped looped{lines.Logger(), {{"timer", made.due}}};
  events::testing::EventHooks hooks;
  std::unique_ptr<events::domains::Domains> domains;
  std::unique_ptr<Fetch> fetch;
  std::unique_ptr<Sources> service;
};

TEST_F(SourcesTest, NewSourcesArePlacedAndPlanned) {
  // Each step runs on the list the earlier ones left. f at 4 meets c, a, b, d, e and goes in
  // before d; 9 and 0 are out of range and append.
  struct {
    std::string id;
    std::optional<int64_t> position;
    std::vector<std::string> want;
  } steps[] = {
      {"a", std::nullopt, {"a"}},
      {"b", std::nullopt, {"a", "b"}},
      {"c", 1, {"c", "a", "b"}},
      {"d", 9, {"c", "a", "b", "d"}},
      {"e", 0, {"c", "a", "b", "d", "e"}},
      {"f", 4, {"c", "a", "b", "f", "d", "e"}},
  };
  for (const auto& step : steps) {
    ASSERT_FALSE(Set(step.id, server.URL("/events"), "notes " + step.id, step.position));
    EXPECT_EQ(IDs(), step.want) << step.id;
  }
  source a = Record("a");
  EXPECT_EQ(a.Source->PrivateState, SourceState::kWaiting);
  EXPECT_EQ(a.Source->PrivateNotes, "notes a");
  ASSERT_TRUE(a.Source->PrivateNext.has_value());
  // The clock stands at start, so the replan delay of a minute shows exactly.
  EXPECT_TRUE(a.Source->PrivateNext->Equal(start.Add(base::Minute)));
  EXPECT_THAT(DomainEvents("a"), IsEmpty());
  EXPECT_EQ(looped.Names(), std::vector<std::string>(6, "sources.didset"));
  // Each plan replaced the one before.
  EXPECT_EQ(TimerEntries(), 1);
  EXPECT_THAT(lines.With("source associated with domain"), ::testing::SizeIs(6));
}

TEST_F(SourcesTest, UpdatesChangeOnlyWhatDiffers) {
  std::string url = server.URL("/events");
  ASSERT_FALSE(Set("a", url, "first"));
  ASSERT_FALSE(Set("b", url));
  looped.Clear();

  // The same URL, no notes, no position: nothing.
  ASSERT_FALSE(Set("a", url));
  EXPECT_THAT(looped.Names(), IsEmpty());

  // A position only moves it.
  ASSERT_FALSE(FetchSource("b"));
  AwaitFetchEnd();
  ASSERT_THAT(DomainEvents("b"), ElementsAre("one", "two"));
  looped.Clear();
  ASSERT_FALSE(Set("b", url, std::nullopt, 1));
  EXPECT_EQ(IDs(), (std::vector<std::string>{"b", "a"}));
  EXPECT_THAT(looped.Names(), ElementsAre("sources.didset"));
  EXPECT_THAT(DomainEvents("b"), ElementsAre("one", "two"));
  // The fetched date would be gone if the move had reset the source.
  EXPECT_TRUE(Record("b").Source->PrivateFetched.has_value());

  // New notes reset the source: its domain empties and its fetch is a
  // minute ahead of now.
  clock->Advance(30 * base::Second);
  ASSERT_FALSE(Set("b", url, "changed"));
  source b = Record("b");
  EXPECT_EQ(b.Source->PrivateNotes, "changed");
  EXPECT_THAT(DomainEvents("b"), IsEmpty());
  EXPECT_FALSE(b.Source->PrivateFetched.has_value());
  // 30 seconds have passed and a minute is added: due at start plus 90 seconds.
  EXPECT_TRUE(b.Source->PrivateNext->Equal(start.Add(90 * base::Second)));

  // Empty notes clear them.
  ASSERT_FALSE(Set("a", url, ""));
  EXPECT_FALSE(Record("a").Source->PrivateNotes.has_value());
  EXPECT_EQ(TimerEntries(), 1);
}

TEST_F(SourcesTest, FetchesAWaitingSource) {
  EXPECT_EQ(FetchSource("x").Message(), "unknown: \"x\"");
  // The gate keeps the fetch open; with an immediate answer the state could be waiting again
  // before it is read.
  ASSERT_FALSE(Set("a", server.URL("/gated-events")));
  looped.Clear();
  ASSERT_FALSE(FetchSource("a"));
  EXPECT_EQ(Record("a").Source->PrivateState, SourceState::kFetching);
  // Only a waiting source is fetched.
  ASSERT_FALSE(FetchSource("a"));
  server.Open();
  AwaitFetchEnd();
  EXPECT_THAT(looped.Names(), ElementsAre("sources.didbeginfetch", "sources.didendfetch"));

  source a = Record("a");
  EXPECT_EQ(a.Source->PrivateState, SourceState::kWaiting);
  EXPECT_TRUE(a.Error.empty());
  EXPECT_TRUE(a.Attempted->Equal(start));
  EXPECT_TRUE(a.Source->PrivateFetched->Equal(start));
  // The day counts from the end of the fetch, which is still start on the frozen clock.
  EXPECT_TRUE(a.Source->PrivateNext->Equal(start.Add(24 * base::Hour)));
  EXPECT_THAT(DomainEvents("a"), ElementsAre("one", "two"));
  EXPECT_EQ(TimerEntries(), 1);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].userAgent, "tarnwick-test/1");
}

// A source's schedule is configured by an administrator and decodes within
// an administrator's room, however much of it is shared: the daemon's own
// binary export of 1,000 events sharing a 3,992-byte note (each event's
// record holds the note again), and Python's plistlib's binary file of
// 10,000 events.
TEST_F(SourcesTest, LegalSchedulesOfEveryWriterAreFetchedWhole) {
  std::vector<std::shared_ptr<specification::inmemory::Event>> shared;
  for (int i = 0; i < 1000; ++i) {
    auto e = std::make_shared<specification::inmemory::Event>();
    e->PrivateName = base::Sprintf("shared %d", i);
    // Once decoded, each event holds its own note: 1,000 times 3,992 bytes makes 3,992,000 bytes
    // out of one shared string.
    e->PrivateNotes = std::string(3992, 'n');
    shared.push_back(std::move(e));
  }
  server.Handle("/shared", [doc = common::plist::Marshal(shared, common::plist::Format::kBinary).value()](
                               HTTPSServer&, TLSStream& s) { HTTPSServer::Respond(s, 200, doc); });
  const std::string folder = ::testing::TempDir() + "qk-sources-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  struct removed {
    std::string path;
    ~removed() { std::filesystem::remove_all(path); }
  } atEnd{folder};
  // A writer other than the project's own: the script sends the file to standard output, so Output
  // returns its bytes.
  auto written = base::exec::Command("/usr/bin/python3",
                                     {"-c",
                                      "import datetime, plistlib, sys\n"
                                      "when = datetime.datetime(2031, 6, 1, 9, 0)\n"
                                      "events = [{'name': 'plistlib %d' % i, 'triggers': [{'type': 'once', 'date': when}], "
                                      "'actions': [{'type': 'sleep'}]} for i in range(10000)]\n"
                                      "sys.stdout.buffer.write(plistlib.dumps(events, fmt=plistlib.FMT_BINARY))\n"})
                     .Output();
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  // The signature of a binary property list; an XML file would not exercise the same decoding.
  ASSERT_TRUE(written->starts_with("bplist00"));
  server.Handle("/plistlib", [doc = *written](HTTPSServer&, TLSStream& s) { HTTPSServer::Respond(s, 200, doc); });

  size_t fetched = 0;
  for (auto [id, path, events, last] : {std::tuple{"shared", "/shared", 1000, "shared 999"},
                                        std::tuple{"plistlib", "/plistlib", 10000, "plistlib 9999"}}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(Set(id, server.URL(path)));
    ASSERT_FALSE(FetchSource(id));
    // The posts aren't cleared between the rounds, so the first waits for one end and the second
    // for two.
    AwaitFetchEnd(++fetched);
    EXPECT_TRUE(Record(id).Error.empty()) << Record(id).Error;
    std::vector<std::string> names = DomainEvents(id);
    ASSERT_EQ(names.size(), static_cast<size_t>(events));
    // Looks for the last event by name, so the test doesn't depend on the order of the walk.
    EXPECT_NE(std::find(names.begin(), names.end(), last), names.end()) << last;
  }
}

TEST_F(SourcesTest, FailedFetchesKeepTheDomainsEvents) {
  ASSERT_FALSE(Set("a", server.URL("/events")));
  ASSERT_FALSE(FetchSource("a"));
  AwaitFetchEnd();
  ASSERT_THAT(DomainEvents("a"), ElementsAre("one", "two"));

  // Three ways to fail: an HTTP status, a document with the wrong root, and a URL that the fetcher
  // refuses before it starts.
  struct {
    std::string url;
    std::string want;
  } cases[] = {
      {server.URL("/missing"), "Not Found"},
      {server.URL("/dictionary"), "plist"},
      {"http" + server.URL("/events").substr(5), "unsupported protocol scheme \"http\""},
  };
  size_t ends = 1;
  for (const auto& c : cases) {
    // Set the URL back and forth would reset the domain: change the record.
    looped.OnLoop([&] {
      auto& s = *service->Records()[0];
      s.Source->PrivateURL = c.url;
      // The case before left the source in error, and FetchSource would skip it.
      s.Source->PrivateState = SourceState::kWaiting;
    });
    ASSERT_FALSE(FetchSource("a"));
    // Dropping the s of https makes the start fail, so no end is posted and a wait would be in
    // vain. The two other cases bring the count of ends from 1 to 2 and 3.
    if (c.url.rfind("http:", 0) != 0) AwaitFetchEnd(++ends);
    source a = Record("a");
    EXPECT_EQ(a.Source->PrivateState, SourceState::kError) << c.url;
    EXPECT_THAT(a.Error, HasSubstr(c.want)) << c.url;
    EXPECT_THAT(DomainEvents("a"), ElementsAre("one", "two")) << c.url;
  }
  // A source in error is left alone on request, and gets its next chance a
  // day after its last attempt, from the timer.
  source a = Record("a");
  looped.Clear();
  ASSERT_FALSE(FetchSource("a"));
  EXPECT_THAT(looped.Names(), IsEmpty());
  EXPECT_TRUE(a.Source->PrivateNext->Equal(a.Attempted->Add(24 * base::Hour)));
  // The gate holds the fetch open so that its state can be seen mid-fetch.
  looped.OnLoop([&] { service->Records()[0]->Source->PrivateURL = server.URL("/gated"); });
  // Exactly at the due time nothing is fetched, because timerFired wants it strictly before now;
  // the call a nanosecond later fetches. Each call gets its own clock, so the fixture's clock
  // stays where it is.
  looped.OnLoop([&] { service->timerFired(base::WithClock(ctx, std::make_shared<base::FakeClock>(*a.Source->PrivateNext))); });
  EXPECT_THAT(looped.Names(), IsEmpty());
  base::Time later = a.Source->PrivateNext->Add(base::Nanosecond);
  looped.OnLoop([&] { service->timerFired(base::WithClock(ctx, std::make_shared<base::FakeClock>(later))); });
  EXPECT_THAT(looped.Names(), ElementsAre("sources.didbeginfetch"));
  EXPECT_EQ(Record("a").Source->PrivateState, SourceState::kFetching);
  server.Open();
  AwaitFetchEnd();
  // An empty array is a good document, so the source does not fall back into error.
  EXPECT_EQ(Record("a").Source->PrivateState, SourceState::kWaiting);
}

TEST_F(SourcesTest, RemovedMidFetchDiscardsTheResult) {
  ASSERT_FALSE(Set("a", server.URL("/gated")));
  ASSERT_FALSE(Set("b", server.URL("/events")));
  ASSERT_FALSE(FetchSource("a"));
  base::Error err;
  looped.OnLoop([&] { err = service->Remove(ctx, "a"); });
  ASSERT_FALSE(err);
  EXPECT_EQ(IDs(), std::vector<std::string>{"b"});
  EXPECT_THAT(DomainEvents("a"), ElementsAre("no domain"));
  looped.Clear();
  // Only now does the fetch of a end, after its source is gone.
  server.Open();
  AwaitFetchEnd();
  EXPECT_THAT(looped.Names(), ElementsAre("sources.didendfetch"));
  EXPECT_EQ(Record("b").Source->PrivateState, SourceState::kWaiting);
  // No attempt: the late result was not counted for b.
  EXPECT_FALSE(Record("b").Attempted.has_value());
  // The ID was known as stopped, so it isn't reported as unknown.
  EXPECT_THAT(lines.With("unknown fetch"), IsEmpty());

  looped.OnLoop([&] { err = service->Remove(ctx, "a"); });
  EXPECT_EQ(err.Message(), "unknown: \"a\"");
}

TEST_F(SourcesTest, TimerFetchesOnlySourcesDueBeforeNow) {
  ASSERT_FALSE(Set("a", server.URL("/gated-events")));
  base::Time due = start.Add(base::Minute);
  // At the due time itself the source stays waiting and keeps its plan.
  looped.OnLoop([&] { service->timerFired(base::WithClock(ctx, std::make_shared<base::FakeClock>(due))); });
  EXPECT_EQ(Record("a").Source->PrivateState, SourceState::kWaiting);
  EXPECT_TRUE(Record("a").Source->PrivateNext->Equal(due));
  looped.OnLoop([&] {
    service->timerFired(base::WithClock(ctx, std::make_shared<base::FakeClock>(due.Add(base::Nanosecond))));
  });
  EXPECT_EQ(Record("a").Source->PrivateState, SourceState::kFetching);
  server.Open();
  AwaitFetchEnd();
  // Through the timer itself: the planned entry fetches once the clock is
  // past it.
  looped.Clear();
  // Moves the fixture's own clock past the planned entry, so the timer calls timerFired through
  // the loop. The gate is still open and the second fetch ends without help.
  clock->Set(Record("a").Source->PrivateNext->Add(base::Second));
  AwaitFetchEnd();
  EXPECT_THAT(looped.Names(), ElementsAre("sources.didbeginfetch", "sources.didendfetch"));
}

TEST_F(SourcesTest, PersistsAndRestores) {
  // Leaves a fetch running, so the restore has to replace a source in the middle of one.
  ASSERT_FALSE(Set("running", server.URL("/gated")));
  ASSERT_FALSE(FetchSource("running"));
  // a was saved mid-fetch and b in error, both with an attempt and no next time.
  std::string stored = Document(R"(<dict>
    <key>sources</key><array>
      <dict><key>unique ID</key><string>a</string><key>URL</key><string>https://example.net/a</string>
            <key>state</key><string>fetching</string>
            <key>attempted</key><date>2027-01-15T08:00:00Z</date></dict>
      <dict><key>unique ID</key><string>b</string><key>URL</key><string>https://example.net/b</string>
            <key>notes</key><string>n</string><key>state</key><string>error</string>
            <key>attempted</key><date>2027-01-15T08:00:00Z</date><key>error</key><string>Not Found</string></dict>
    </array>
    <key>options</key><dict/></dict>)");
  base::Error err;
  looped.OnLoop([&] { err = service->RestoreFromPropertyList(ctx, persistence::testing::PlistValue(stored)); });
  ASSERT_FALSE(err);
  EXPECT_EQ(IDs(), (std::vector<std::string>{"a", "b"}));

  // a comes back as waiting, and both get a next time a day after their attempt, 2027-01-16 at
  // 08:00. The fetch ID isn't among the keys.
  std::string want = Document(R"(<dict>
    <key>options</key><dict/>
    <key>sources</key><array>
      <dict><key>URL</key><string>https://example.net/a</string>
            <key>attempted</key><date>2027-01-15T08:00:00Z</date>
            <key>next</key><date>2027-01-16T08:00:00Z</date>
            <key>state</key><string>waiting</string><key>unique ID</key><string>a</string></dict>
      <dict><key>URL</key><string>https://example.net/b</string>
            <key>attempted</key><date>2027-01-15T08:00:00Z</date><key>error</key><string>Not Found</string>
            <key>next</key><date>2027-01-16T08:00:00Z</date>
            <key>notes</key><string>n</string><key>state</key><string>error</string>
            <key>unique ID</key><string>b</string></dict>
    </array></dict>)");
  base::Result<base::reflect::Any> saved;
  looped.OnLoop([&] { saved = service->CreatePropertyList(ctx); });
  ASSERT_TRUE(saved.has_value());
  // Both sides pass through the same canonical form, so the layout of the text above doesn't
  // count.
  EXPECT_EQ(persistence::testing::CanonicalXML(*saved),
            persistence::testing::CanonicalXML(persistence::testing::PlistValue(want)));

  // The fetch that ran before the restore ends unseen.
  looped.Clear();
  server.Open();
  AwaitFetchEnd();
  EXPECT_EQ(Record("a").Source->PrivateState, SourceState::kWaiting);
  // Had the old result been taken for a's, a fetched date would stand here.
  EXPECT_FALSE(Record("a").Source->PrivateFetched.has_value());

  // The root must be a dictionary. The restore fails while decoding, before it touches the list,
  // so a and b are still there.
  looped.OnLoop([&] { err = service->RestoreFromPropertyList(ctx, persistence::testing::PlistValue(Document("<array/>"))); });
  EXPECT_TRUE(err);
  EXPECT_EQ(IDs(), (std::vector<std::string>{"a", "b"}));
}

// A reader that faults, as a broken decoder would.
struct FaultingReader : base::io::Reader {
  base::io::IOResult Read(std::span<char>) override { throw std::runtime_error("reader fault"); }
};

TEST_F(SourcesTest, DecodesDocuments) {
  auto decode = [&](std::shared_ptr<base::io::Reader> r) {
    base::Result<std::vector<events::domains::EventPtr>> out;
    looped.OnLoop([&] { out = service->decodeData(ctx, r); });
    return out;
  };
  auto text = [](std::string_view s) { return std::make_shared<base::io::StringReader>(std::string(s)); };

  EXPECT_EQ(decode(nullptr).error().Message(), "no data");
  auto empty = decode(text(Document("<array/>")));
  ASSERT_TRUE(empty.has_value());
  EXPECT_THAT(*empty, IsEmpty());
  // The root must be an array, even where there is nothing in it.
  EXPECT_FALSE(decode(text(Document("<dict/>"))).has_value());
  // Strict about types: a name that is a number fails the document.
  EXPECT_FALSE(decode(text(Document("<array><dict><key>name</key><integer>1</integer></dict></array>"))).has_value());

  // An event without an ID gets a new one at every decoding.
  std::string doc = Document("<array><dict><key>name</key><string>x</string></dict></array>");
  auto first = decode(text(doc));
  auto second = decode(text(doc));
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_NE((*first)[0]->UniqueID().value->value, (*second)[0]->UniqueID().value->value);

  // The exception is caught inside decodeData: the caller gets a general error, and the reader's
  // own message goes to the log only.
  auto faulted = decode(std::make_shared<FaultingReader>());
  ASSERT_FALSE(faulted.has_value());
  EXPECT_EQ(faulted.error().Message(), "decode panicked");
  EXPECT_THAT(lines.With("decode panicked"), ElementsAre(HasSubstr("panic=\"reader fault\"")));
}

}  // namespace
}  // namespace sources
