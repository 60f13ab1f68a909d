// The observer: batches of broadcast names per cycle, the sessions' observed
// names, and the filter of its event stream.
#include "observer/observer.h"

#include <gtest/gtest.h>

#include "internal/log_testing.h"
#include "network/connection/connection.h"

namespace observer {
namespace {

using network::eventstream::Event;

// Copies every batch, since the list handed over belongs to the caller and may not be kept.
class Recording final : public Distributor {
 public:
  void Distribute(const base::Context&, const std::vector<std::string>& names) override { batches.push_back(names); }
  std::vector<std::vector<std::string>> batches;
};

// Each call makes new metadata, and so a separate session that observes nothing yet and accepts
// changes.
base::Context WithSession() {
  return network::connection::WithMetadata(base::Background(),
                                           std::make_shared<network::connection::metadata::Metadata>());
}

// An observer that allows A, B and C, with a recording distributor behind its event stream. The
// log lines are declared first because the observer writes to them for as long as it exists.
struct Fixture {
  internal::testing::Lines lines;
  std::unique_ptr<Observer> obs = New(lines.Logger());
  Recording second;
  std::unique_ptr<broadcast::BroadcastController> bc =
      std::make_unique<broadcast::BroadcastController>("test", nullptr, base::Logger());
  Fixture() {
    obs->Allow({"A", "B", "C"});
    obs->AddDistributor(&second);
  }
  // Calls the observer directly, as the controller would; the controller and the broadcaster are
  // passed just to satisfy the signature, as the observer ignores both.
  base::Error notify(std::string_view name) {
    return obs->BroadcasterDidNotify(base::Background(), *bc, this, name, {});
  }
};

TEST(ObserverTest, ACycleDistributesEachNameOnceInOrderOfFirstArrival) {
  Fixture f;
  // Five notifications leave B and A in the queue; the other three are coalesced, which is the
  // count of 3 checked below.
  for (std::string_view name : {"B", "A", "B", "A", "B"}) EXPECT_FALSE(f.notify(name));
  // A name that is not allowed is refused and must leave the queue as it was.
  EXPECT_EQ(f.notify("D"), broadcast::ErrUnexpectedNotification);
  EXPECT_FALSE(f.obs->Distribute(base::Background()));
  // The queue was emptied by the distribution, so B counts as new and makes a batch of its own
  // instead of being coalesced.
  EXPECT_FALSE(f.notify("B"));
  EXPECT_FALSE(f.obs->Distribute(base::Background()));
  EXPECT_EQ(f.second.batches, (std::vector<std::vector<std::string>>{{"B", "A"}, {"B"}}));
  EXPECT_EQ(f.lines.With("coalescing observation").size(), 3u);
  // The event stream, the first distributor, was handed the same batches.
  EXPECT_EQ(f.lines.With("distributing").size(), 2u);

  // A cycle without broadcasts calls nobody and logs nothing.
  const size_t logged = f.lines.Get().size();
  // Compared by the number of log lines, so even a debug line for an empty cycle would fail the
  // test.
  EXPECT_FALSE(f.obs->Distribute(base::Background()));
  EXPECT_EQ(f.second.batches.size(), 2u);
  EXPECT_EQ(f.lines.Get().size(), logged);

  // Flush takes the queue without distributing it.
  EXPECT_FALSE(f.notify("C"));
  EXPECT_FALSE(f.notify("A"));
  EXPECT_EQ(f.obs->Flush(), (std::vector<std::string>{"C", "A"}));
  EXPECT_TRUE(f.obs->Flush().empty());
  EXPECT_FALSE(f.obs->Distribute(base::Background()));
  EXPECT_EQ(f.second.batches.size(), 2u);
}

// The steps share one session and build on each other, so their order matters. A is added twice:
// the first removal leaves a count of 1 and A still observed, the second ends it, and the third
// fails.
TEST(ObserverTest, ASessionsNamesAreCountedAndOnlyAllowedOnesAccepted) {
  Fixture f;
  base::Context ctx = WithSession();
  using Step = std::function<base::Error()>;
  struct Case {
    std::string what;
    Step step;
    base::Error want;
    // What the session observes after the step, sorted by name and not by time of adding: B first
    // and then A reads A, B.
    std::vector<std::string> observing;
  };
  const std::vector<Case> steps = {
      {"add B", [&] { return f.obs->Add(ctx, "B"); }, {}, {"B"}},
      {"add A", [&] { return f.obs->Add(ctx, "A"); }, {}, {"A", "B"}},
      {"add A again", [&] { return f.obs->Add(ctx, "A"); }, {}, {"A", "B"}},
      {"add unknown", [&] { return f.obs->Add(ctx, "D"); }, ErrInvalidObservationVariable, {"A", "B"}},
      {"add empty", [&] { return f.obs->Add(ctx, ""); }, ErrInvalidObservationVariable, {"A", "B"}},
      {"remove A", [&] { return f.obs->Remove(ctx, "A"); }, {}, {"A", "B"}},
      {"remove A again", [&] { return f.obs->Remove(ctx, "A"); }, {}, {"B"}},
      {"remove A a third time", [&] { return f.obs->Remove(ctx, "A"); }, ErrInvalidObservationVariable, {"B"}},
      {"remove never added", [&] { return f.obs->Remove(ctx, "C"); }, ErrInvalidObservationVariable, {"B"}},
      {"remove unknown", [&] { return f.obs->Remove(ctx, "D"); }, ErrInvalidObservationVariable, {"B"}},
      {"remove all", [&] { return f.obs->RemoveAll(ctx); }, {}, {}},
      {"remove all of none", [&] { return f.obs->RemoveAll(ctx); }, {}, {}},
  };
  for (const Case& c : steps) {
    EXPECT_EQ(c.step(), c.want) << c.what;
    // Checked after failing steps too, which shows that a refused change leaves the counts
    // untouched.
    EXPECT_EQ(f.obs->Observe(ctx), c.observing) << c.what;
  }
}

// Observations live in the session: on metadata that no store keeps each
// change is refused, and nothing is observed.
TEST(ObserverTest, ASessionNotKeptObservesNothing) {
  Fixture f;
  base::Context ctx = network::connection::WithMetadata(base::Background(),
                                                        network::connection::metadata::Metadata::NotKept());
  EXPECT_EQ(f.obs->Add(ctx, "A"), network::connection::metadata::ErrTooManySessions);
  // A was never added, yet the error is about the session: whether it is kept is decided before
  // the count is looked at.
  EXPECT_EQ(f.obs->Remove(ctx, "A"), network::connection::metadata::ErrTooManySessions);
  EXPECT_EQ(f.obs->RemoveAll(ctx), network::connection::metadata::ErrTooManySessions);
  // Observe succeeds with an empty list here, unlike the three changes above.
  EXPECT_EQ(f.obs->Observe(ctx), std::vector<std::string>{});
  // The allowed set comes even before the session check.
  EXPECT_EQ(f.obs->Add(ctx, "D"), ErrInvalidObservationVariable);
}

TEST(ObserverTest, WithoutMetadataEveryOperationFailsWithItsError) {
  Fixture f;
  const base::Context none = base::Background();
  const std::string want = "requires metadata";
  // Reading and changing reach the metadata by different calls, but the caller sees the same
  // message from all four operations.
  EXPECT_EQ(f.obs->Observe(none).error().Message(), want);
  EXPECT_EQ(f.obs->Add(none, "A").Message(), want);
  EXPECT_EQ(f.obs->Remove(none, "A").Message(), want);
  EXPECT_EQ(f.obs->RemoveAll(none).Message(), want);
  // The allowed set is asked first.
  EXPECT_EQ(f.obs->Add(none, "D"), ErrInvalidObservationVariable);
}

TEST(ObserverTest, TheStreamFilterKeepsTheSessionsNamesInBatchOrder) {
  internal::testing::Lines lines;
  // Holds B twice, with different numbers, and lists the names in an order that differs from both
  // the alphabet and the order of adding below.
  const std::vector<Event> batch = {{0, "C"}, {0, "B"}, {0, "A"}, {7, "B"}};
  base::Context ctx = WithSession();

  // An empty result and not an error: a session that observes nothing is an ordinary case.
  auto none = eventStreamFilter(ctx, batch, lines.Logger());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(lines.With("not observing").size(), 1u);

  auto md = network::connection::Metadata(ctx).value();
  md->AddObserving("B");
  md->AddObserving("C");
  // A is dropped, C stays ahead of B although B was added first, and both events for B are kept.
  EXPECT_EQ(eventStreamFilter(ctx, batch, lines.Logger()),
            (std::vector<Event>{{0, "C"}, {0, "B"}, {7, "B"}}));

  // Missing metadata is an error, so a caller can tell it from a session that observes nothing.
  auto failed = eventStreamFilter(base::Background(), batch, lines.Logger());
  EXPECT_FALSE(failed);
  EXPECT_EQ(lines.With("observing metadata").size(), 1u);
}

}  // namespace
}  // namespace observer
