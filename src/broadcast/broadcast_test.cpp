/*
 * Checks who receives a broadcast, in what order, and what gets logged. Tests without a run loop
 * deliver on the test thread and read the order from one trace shared by their observers. Tests
 * with a loop run it on its own thread, count its cycles to tell drains apart, and read
 * loop-thread state inside closures run on that thread, after a promise has reported the delivery.
 * A capturing log handler stands behind the controllers so that their messages can be compared.
 */
#include "broadcast/broadcast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <future>
#include <new>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/wait_testing.h"
#include "broadcast/scoped.h"

namespace broadcast {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps every record, at every level.
class CaptureHandler : public base::Handler {
 public:
  // Holds attribute values as text in a map, so comparisons do not depend on the order in which
  // they were logged.
  struct Line {
    base::Level level;
    std::string message;
    std::map<std::string, std::string> attrs;
  };

  bool Enabled(const base::Context&, base::Level) const override { return true; }
  base::Error Handle(const base::Context&, const base::Record& r) override {
    Line line{r.level, r.message, {}};
    for (const base::Attr& a : r.attrs) line.attrs[a.key] = a.value.Text();
    // Loop tests can log from the loop thread while the test thread reads, so both sides take the
    // lock.
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    return {};
  }
  std::shared_ptr<base::Handler> WithAttrs(std::vector<base::Attr>) const override { return nullptr; }
  std::shared_ptr<base::Handler> WithGroup(std::string) const override { return nullptr; }

  // Returns a copy, which the caller can examine without holding the lock.
  std::vector<Line> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<Line> lines_;
};

// Records what it receives as "observer:name"; may fail or act on delivery.
class Recorder : public Observer {
 public:
  // Observers given the same trace show their order relative to each other. The trace is not owned
  // and must outlive the recorder.
  Recorder(std::string id, std::vector<std::string>* trace) : id_(std::move(id)), trace_(trace) {}

  base::Error BroadcasterDidNotify(const base::Context&, BroadcastController& bc, Broadcaster b, std::string_view name,
                                   const Info& info) override {
    // Recorded before the hook runs and before the error is returned, so an observer that fails or
    // changes registrations still leaves its entry first.
    trace_->push_back(id_ + ":" + std::string(name));
    // Copies the handle and not the map, which lets a test ask whether two observers saw the same
    // map.
    last_info = info;
    if (on_notify) on_notify(bc, b, name);
    return fail;
  }

  base::Error fail;
  Info last_info;
  std::function<void(BroadcastController&, Broadcaster, std::string_view)> on_notify;

 private:
  std::string id_;
  std::vector<std::string>* trace_;
};

// Serves as a broadcaster through its address alone; the controller gets a void pointer and cannot
// look at value.
struct Source {
  int value = 0;
};

class BroadcastTest : public ::testing::Test {
 protected:
  // Without a run loop an immediate post is complete when Post returns, so the trace can be
  // checked on the next line with no waiting.
  BroadcastTest()
      : handler_(std::make_shared<CaptureHandler>()),
        bc_(NewBroadcastController("test", nullptr, base::Logger(handler_))) {}

  std::shared_ptr<CaptureHandler> handler_;
  std::unique_ptr<BroadcastController> bc_;
  std::vector<std::string> trace_;
  base::Context ctx_;
  Source src_;
};

TEST_F(BroadcastTest, ObserversReceiveWhatTheyRegisteredFor) {
  Recorder all("all", &trace_), ab("ab", &trace_);
  bc_->AddObserver(&all, &src_);
  bc_->AddObserver(&ab, &src_, {"a", "b"});
  // The name a is already registered, so this adds nothing, and the post of a below yields ab:a
  // once.
  bc_->AddObserver(&ab, &src_, {"a"});
  for (const char* name : {"a", "b", "c"}) bc_->Post(ctx_, &src_, name);
  EXPECT_THAT(trace_, ElementsAre("all:a", "ab:a", "all:b", "ab:b", "all:c"));

  // An observer with both kinds of registration is called once per post.
  trace_.clear();
  bc_->AddObserver(&ab, &src_);
  bc_->Post(ctx_, &src_, "a");
  EXPECT_THAT(trace_, ElementsAre("all:a", "ab:a"));

  // Clearing the all-broadcasts registration keeps the names.
  trace_.clear();
  // Clears only the flag set by the registration without names; a and b remain, so of the two
  // posts below ab receives just a.
  bc_->RemoveObserver(&ab, &src_);
  for (const char* name : {"a", "c"}) bc_->Post(ctx_, &src_, name);
  EXPECT_THAT(trace_, ElementsAre("all:a", "ab:a", "all:c"));
}

TEST_F(BroadcastTest, SameMapReachesEveryObserver) {
  Recorder first("1", &trace_), second("2", &trace_);
  bc_->AddObserver(&first, &src_);
  bc_->AddObserver(&second, &src_);
  Info info{{"test.count", 3}};
  bc_->Post(ctx_, &src_, "x", info);
  EXPECT_TRUE(Same(first.last_info, info));
  EXPECT_TRUE(Same(second.last_info, info));
  ASSERT_NE(info.Get<int>("test.count"), nullptr);
  EXPECT_EQ(*info.Get<int>("test.count"), 3);
  // The value is an int, and Get returns null for any other type instead of converting.
  EXPECT_EQ(info.Get<std::string>("test.count"), nullptr);
}

TEST_F(BroadcastTest, RemovingTheLastNameLeavesNoObservers) {
  Recorder r("r", &trace_);
  bc_->AddObserver(&r, &src_, {"a"});
  // Removing the only name empties the observer's record, which removes the record and then the
  // broadcaster, so the post takes the path that logs a debug line.
  bc_->RemoveObserver(&r, &src_, {"a"});
  bc_->Post(ctx_, &src_, "a");
  EXPECT_THAT(trace_, IsEmpty());
  auto lines = handler_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, base::Level::kDebug);
  EXPECT_EQ(lines[0].message, "post without observers");
  EXPECT_EQ(lines[0].attrs["notification"], "a");
}

TEST_F(BroadcastTest, ObserversAreCalledInOrderOfFirstObservation) {
  Recorder first("1", &trace_), second("2", &trace_);
  bc_->AddObserver(&first, &src_);
  bc_->AddObserver(&second, &src_);
  bc_->AddObserver(&first, &src_, {"x"});  // not a new observation
  bc_->Post(ctx_, &src_, "x");
  EXPECT_THAT(trace_, ElementsAre("1:x", "2:x"));

  trace_.clear();
  // Unlike the repeated AddObserver above, removing and adding again creates a new record at the
  // end, so the order turns from 1, 2 to 2, 1.
  bc_->RemoveObservation(&first, &src_);
  bc_->AddObserver(&first, &src_);
  bc_->Post(ctx_, &src_, "x");
  EXPECT_THAT(trace_, ElementsAre("2:x", "1:x"));
}

TEST_F(BroadcastTest, RemovalsByObserverAndByBroadcaster) {
  Source other;
  Recorder first("1", &trace_), second("2", &trace_);
  bc_->AddObserver(&first, &src_);
  bc_->AddObserver(&first, &other);
  bc_->AddObserver(&second, &src_);
  bc_->AddObserver(&second, &other);
  // Takes first off both broadcasters in one call while second keeps its place on each.
  bc_->RemoveObservationsBy(&first);
  bc_->Post(ctx_, &src_, "x");
  bc_->Post(ctx_, &other, "y");
  EXPECT_THAT(trace_, ElementsAre("2:x", "2:y"));

  trace_.clear();
  bc_->RemoveObservationsOf(&src_);
  bc_->RemoveObservation(&first, &other);  // not registered: nothing changes
  bc_->Post(ctx_, &src_, "x");
  bc_->Post(ctx_, &other, "y");
  EXPECT_THAT(trace_, ElementsAre("2:y"));
}

// Records as "scoped:name"; withdraws its observations when it goes.
class ScopedRecorder final : public ScopedObserver {
 public:
  ScopedRecorder(BroadcastController& bc, std::vector<std::string>* trace) : ScopedObserver(bc), trace_(trace) {}
  base::Error BroadcasterDidNotify(const base::Context&, BroadcastController&, Broadcaster, std::string_view name,
                                   const Info&) override {
    trace_->push_back("scoped:" + std::string(name));
    return {};
  }

 private:
  std::vector<std::string>* trace_;
};

TEST_F(BroadcastTest, AScopedObserverLeavesEveryObservationWhenItGoes) {
  Source other;
  Recorder kept("kept", &trace_);
  bc_->AddObserver(&kept, &src_, {"x"});
  // A later object at the same address would receive what was left
  // registered under it.
  alignas(std::max_align_t) std::byte storage[std::max(sizeof(ScopedRecorder), sizeof(Recorder))];
  // Built in raw storage so that another object can later occupy exactly the same address; this is
  // also why the destructors are called by hand.
  auto* scoped = new (storage) ScopedRecorder(*bc_, &trace_);
  bc_->AddObserver(scoped, &src_);
  bc_->AddObserver(scoped, &other, {"y"});
  bc_->Post(ctx_, &src_, "x");
  EXPECT_THAT(trace_, ElementsAre("kept:x", "scoped:x"));
  scoped->~ScopedRecorder();

  // The controller compares observer pointers, so a registration left behind for src_ would now
  // reach this object and add successor:x to the trace.
  auto* successor = new (storage) Recorder("successor", &trace_);
  trace_.clear();
  bc_->Post(ctx_, &src_, "x");
  bc_->Post(ctx_, &other, "y");
  EXPECT_THAT(trace_, ElementsAre("kept:x"));
  successor->~Recorder();
}

// Known through its second base class, the object is still one broadcaster.
struct FirstBase {
  virtual ~FirstBase() = default;
  int first = 0;
};
struct SecondBase {
  virtual ~SecondBase() = default;
  int second = 0;
};
// With two polymorphic bases, the SecondBase part starts at a different address from the whole
// object.
struct Both final : FirstBase, SecondBase {};

TEST_F(BroadcastTest, IdentityIsTheMostDerivedAddress) {
  Both both;
  const SecondBase& second = both;
  // Secures the premise: were the two addresses equal, a plain pointer would pass the next check
  // as well.
  ASSERT_NE(static_cast<const void*>(&second), static_cast<const void*>(&both));
  EXPECT_EQ(Identity(second), static_cast<const void*>(&both));
  EXPECT_EQ(Identity(static_cast<const FirstBase&>(both)), Identity(second));
}

TEST_F(BroadcastTest, BroadcastersAreComparedByIdentity) {
  // Equal in content but at another address, hence a different broadcaster.
  Source twin = src_;
  Recorder r("r", &trace_);
  bc_->AddObserver(&r, &twin);
  bc_->Post(ctx_, &src_, "x");
  EXPECT_THAT(trace_, IsEmpty());
}

TEST_F(BroadcastTest, FailingObserverIsLoggedAndDeliveryGoesOn) {
  Recorder failing("f", &trace_), next("n", &trace_);
  failing.fail = base::New("boom");
  bc_->AddObserver(&failing, &src_);
  bc_->AddObserver(&next, &src_);
  bc_->Post(ctx_, &src_, "x");
  EXPECT_THAT(trace_, ElementsAre("f:x", "n:x"));
  auto lines = handler_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, base::Level::kError);
  EXPECT_EQ(lines[0].message, "did notify");
  EXPECT_EQ(lines[0].attrs, (std::map<std::string, std::string>{{"notification", "x"}, {"error", "boom"}}));
}

TEST_F(BroadcastTest, ChangesDuringDeliveryApplyToTheCopyAsTheyShould) {
  Recorder first("1", &trace_), second("2", &trace_), third("3", &trace_), late("late", &trace_);
  bc_->AddObserver(&first, &src_);
  bc_->AddObserver(&second, &src_, {"x"});
  bc_->AddObserver(&third, &src_);
  // The delivery already holds a copy of the list with 1, 2 and 3. Removing x empties the record
  // shared with that copy, so 2 is refused; the record of 3 leaves the list with its flag still
  // set, so 3 is called.
  first.on_notify = [&](BroadcastController& bc, Broadcaster b, std::string_view) {
    bc.AddObserver(&late, b);              // not called for this post
    bc.RemoveObserver(&second, b, {"x"});  // no longer accepts: not called
    bc.RemoveObservation(&third, b);       // removed but unchanged: still called
  };
  bc_->Post(ctx_, &src_, "x");
  EXPECT_THAT(trace_, ElementsAre("1:x", "3:x"));
  trace_.clear();
  // With the hook gone, the second post shows the list as the first one left it: 1 and late.
  first.on_notify = nullptr;
  bc_->Post(ctx_, &src_, "x");
  EXPECT_THAT(trace_, ElementsAre("1:x", "late:x"));
}

TEST_F(BroadcastTest, DeferredPostWithoutRunLoopIsDropped) {
  Recorder r("r", &trace_);
  bc_->AddObserver(&r, &src_);
  // There is no loop to drain a queue, so x vanishes; y below carries an option other than the
  // delayed one and is delivered at once.
  bc_->Post(ctx_, &src_, "x", {}, {kPostOptionDelayed});
  bc_->Post(ctx_, &src_, "y", {}, {PostOption{5}});
  EXPECT_THAT(trace_, ElementsAre("r:y"));
}

// A controller on a loop that runs on its own thread; the after-function
// registered after the controller's numbers the cycles.
class LoopTest : public ::testing::Test {
 protected:
  // The controller registers its after-function before the counter does, so a delivery sees the
  // number of cycles completed before its own, and the first drain sees 0.
  void Build() {
    bc_ = NewBroadcastController("test", &rl_, base::Logger(handler_));
    ASSERT_FALSE(rl_.After("count", [this] { cycle_++; }));
    sync_ = *runloop::NewInput(rl_, "sync");
  }
  // Kept apart from Build so that a test can register observers on its own thread before the loop
  // starts.
  void Start() {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    // Run ends with the context's error when the test cancels it.
    loop_ = std::jthread([this, ctx = ctx] { (void)rl_.Run(ctx); });
  }
  // The loop runs until its context is cancelled, so joining without cancelling first would not
  // return.
  void TearDown() override {
    if (cancel_) cancel_();
    if (loop_.joinable()) loop_.join();
  }
  // Runs f on the loop thread and waits for it.
  void OnLoop(std::function<void()> f) {
    // The closure refers to done and f on this stack frame, so the function has to wait for it
    // before returning.
    std::promise<void> done;
    ASSERT_FALSE(sync_.Enqueue([&] {
      f();
      done.set_value();
    }));
    base::testing::Await(done.get_future(), "a closure's turn on the loop");
  }

  std::shared_ptr<CaptureHandler> handler_ = std::make_shared<CaptureHandler>();
  // Declared before bc_ and so destroyed after it: the controller's destructor still calls Remove
  // on this loop.
  runloop::RunLoop rl_;
  std::unique_ptr<BroadcastController> bc_;
  runloop::Input sync_;
  int cycle_ = 0;  // loop thread only
  base::CancelFunc cancel_;
  std::jthread loop_;
  base::Context ctx_;
  Source src_;
};

// Records the cycle in which each broadcast arrives.
class CycleRecorder : public Observer {
 public:
  // The counter is read through the pointer at each delivery, which happens on the thread that
  // increments it.
  explicit CycleRecorder(const int* cycle) : cycle_(cycle) {}
  base::Error BroadcasterDidNotify(const base::Context&, BroadcastController& bc, Broadcaster b, std::string_view name,
                                   const Info&) override {
    got.emplace_back(std::string(name), *cycle_);
    if (on_notify) on_notify(bc, b, name);
    // Tested for equality because a promise can be set only once; deliveries beyond expect must
    // not set it again. The default of 0 matches no delivery, as got already holds an entry here.
    if (got.size() == expect) done.set_value();
    return {};
  }
  std::vector<std::pair<std::string, int>> got;
  size_t expect = 0;
  std::promise<void> done;
  std::function<void(BroadcastController&, Broadcaster, std::string_view)> on_notify;

 private:
  const int* cycle_;
};

TEST_F(LoopTest, DeferredPostsFromAnotherThreadArriveInOneDrainWithOneWakeUp) {
  Build();
  CycleRecorder r(&cycle_);
  r.expect = 3;
  bc_->AddObserver(&r, &src_);  // before the loop runs: start-up thread
  std::jthread poster([&] {
    // The delayed option is given twice to show that each occurrence is stripped; one left over
    // would put the post back in the queue at every drain.
    for (const char* name : {"a", "b", "c"}) bc_->Post(ctx_, &src_, name, {}, {kPostOptionDelayed, kPostOptionDelayed, PostOption{5}});
  });
  // Joined before the loop starts, so all three posts are queued by the first drain and share
  // cycle 0.
  poster.join();
  EXPECT_TRUE(r.got.empty());
  Start();
  base::testing::Await(r.done.get_future(), "the observer's delivery");
  OnLoop([&] {
    EXPECT_THAT(r.got, ElementsAre(std::pair<std::string, int>{"a", 0}, std::pair<std::string, int>{"b", 0},
                                   std::pair<std::string, int>{"c", 0}));
    // The wake-up's cycle, then this closure: one wake-up only.
    EXPECT_EQ(cycle_, 1);
  });
}

TEST_F(LoopTest, DeferredPostDuringADrainWaitsForALaterCycle) {
  Build();
  CycleRecorder r(&cycle_);
  r.expect = 2;
  r.on_notify = [&](BroadcastController& bc, Broadcaster b, std::string_view name) {
    // Runs inside the drain, whose queue has already been swapped out, so second enters an empty
    // queue and raises a wake-up of its own.
    if (name == "first") bc.Post(ctx_, b, "second", {}, {kPostOptionDelayed});
  };
  bc_->AddObserver(&r, &src_);
  Start();
  OnLoop([&] { bc_->Post(ctx_, &src_, "first", {}, {kPostOptionDelayed}); });
  base::testing::Await(r.done.get_future(), "the observer's delivery");
  OnLoop([&] {
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_EQ(r.got[0].first, "first");
    EXPECT_EQ(r.got[1].first, "second");
    // Only a later cycle is required, not the next one, since other wake-ups may add cycles in
    // between.
    EXPECT_GT(r.got[1].second, r.got[0].second);
  });
}

TEST_F(LoopTest, RoleClashIsLoggedAndImmediatePostsStillWork) {
  // Takes the controller's role as an input before the controller is built. The single logged line
  // shows that only its input clashes; the after-function registers under the same role without
  // error.
  ASSERT_FALSE(rl_.Input("broadcast:test", runloop::FuncChan()));
  Build();
  auto lines = handler_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, base::Level::kError);
  EXPECT_EQ(lines[0].message, "broadcast input error");
  EXPECT_EQ(lines[0].attrs["error"], "duplicate runloop role: broadcast:test");
  std::vector<std::string> trace;
  Recorder r("r", &trace);
  bc_->AddObserver(&r, &src_);
  bc_->Post(ctx_, &src_, "x");
  EXPECT_THAT(trace, ElementsAre("r:x"));
}

TEST_F(LoopTest, ReleaseLeavesTheLoopAndDropsObservations) {
  Build();
  std::vector<std::string> trace;
  Recorder r("r", &trace);
  bc_->AddObserver(&r, &src_);
  bc_->Release();
  // Both registrations succeed only if Release has given up the role as an input and as an
  // after-function.
  EXPECT_FALSE(rl_.Input("broadcast:test", runloop::FuncChan()));
  EXPECT_FALSE(rl_.After("broadcast:test", [] {}));
  bc_->Post(ctx_, &src_, "x");
  EXPECT_THAT(trace, IsEmpty());
  EXPECT_EQ(handler_->Lines().back().message, "post without observers");
}

TEST(MainBroadcasterTest, LogsThroughTheStartUpLogger) {
  // Once the daemon installs its handler, the start-up logger's lines reach
  // it as information records.
  auto installed = std::make_shared<CaptureHandler>();
  // Replaces the process default, which stays in place for whatever runs after this test in the
  // same process.
  base::SetDefaultLogger(base::Logger(installed));

  BroadcastController& bc = MainBroadcaster();
  EXPECT_EQ(&bc, &MainBroadcaster());
  EXPECT_EQ(bc.role(), "main");
  Source src;
  std::vector<std::string> trace;
  Recorder failing("f", &trace), next("n", &trace);
  failing.fail = base::New("boom");
  // Nobody observes src yet, so this takes the debug path; the single captured line below shows
  // that the start-up logger does not pass it on.
  bc.Post(base::Context(), &src, "test.nobody");
  bc.AddObserver(&failing, &src);
  bc.AddObserver(&next, &src);
  bc.Post(base::Context(), &src, "test.failed");
  // The main controller outlives this test, so the observers on this stack frame must be withdrawn
  // before they go.
  bc.RemoveObservationsOf(&src);

  EXPECT_THAT(trace, ElementsAre("f:test.failed", "n:test.failed"));
  auto lines = installed->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The record itself is informational; the original level and the attributes survive only as text
  // within the message.
  EXPECT_EQ(lines[0].level, base::Level::kInfo);
  EXPECT_EQ(lines[0].message, "ERROR did notify notification=test.failed error=boom");
}

}  // namespace
}  // namespace broadcast

TEST(ErrUnexpectedNotificationTest, IsOneValueFoundThroughWrapping) {
  EXPECT_EQ(broadcast::ErrUnexpectedNotification.Message(), "unexpected notification");
  auto wrapped = base::Errorf("observer: %w", broadcast::ErrUnexpectedNotification);
  EXPECT_TRUE(base::Is(wrapped, broadcast::ErrUnexpectedNotification));
  // The text is the same but the error is a separate value, so comparing messages is no substitute
  // for base::Is.
  EXPECT_FALSE(base::Is(base::New("unexpected notification"), broadcast::ErrUnexpectedNotification));
}

TEST(ValueTypeNameTest, NamesAsMessagesDo) {
  EXPECT_EQ(broadcast::ValueTypeName(std::any()), "<nil>");
  EXPECT_EQ(broadcast::ValueTypeName(std::string("x")), "string");
  // Names a fixed-width type, which is long or long long depending on the platform; both must read
  // as int.
  EXPECT_EQ(broadcast::ValueTypeName(int64_t{4}), "int");
  EXPECT_EQ(broadcast::ValueTypeName(true), "bool");
  EXPECT_EQ(broadcast::ValueTypeName(2.5), "float64");
  // Not among the types listed by hand, so this goes through demangling and the conversion to a
  // Go-style name.
  EXPECT_EQ(broadcast::ValueTypeName(broadcast::Info()), "broadcast.Info");
}
