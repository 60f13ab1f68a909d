#include "internal/requests/requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/http/recorder.h"
#include "base/wait_testing.h"
#include "base/reflect/reflect.h"
#include "common/specification/runtime/web/api.h"
#include "internal/log_testing.h"
#include "runloop/loan.h"

namespace internal {
namespace {

// An answer whose encoding tells whether the loop could run a closure
// meanwhile (true), or not within five seconds (false).
struct loopProbe {
  runloop::Input* input = nullptr;
  base::Result<std::string> MarshalJSON() const {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    if (input->Enqueue([ran] { ran->set_value(); })) return std::string("\"unavailable\"");
    return std::string(done.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? "true" : "false");
  }
  int unused = 0;
};
QK_RECORD(loopProbe, QK_FIELD(unused, "json:\"unused\""))
QK_DEFINE_RECORD(loopProbe)

using common::specification::runtime::web::CommonHandlerFunc;

// Runs a loop on its own thread until stopped.
class Running {
 public:
  explicit Running(runloop::RunLoop& rl) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    thread_ = std::async(std::launch::async, [&rl, ctx = ctx, this] {
      loopThread_ = std::this_thread::get_id();
      started_.count_down();
      (void)rl.Run(ctx);  // the context's error, once stopped
    });
    started_.wait();  // the thread's first statement: no fault can hold it
  }
  ~Running() { Stop(); }
  void Stop() {
    cancel_();
    if (thread_.valid()) {
      base::testing::ReadyOrEnd(thread_, "the loop to stop");
      thread_.get();
    }
  }
  std::thread::id LoopThread() const { return loopThread_; }

 private:
  base::CancelFunc cancel_;
  std::latch started_{1};
  std::thread::id loopThread_;
  std::future<void> thread_;
};

// A request whose handler is next, through the wrapper.
void Serve(const CommonHandlerFunc& wrap, base::http::ResponseWriter& w, const base::Context& ctx,
           const base::http::Handler& next) {
  base::http::Request r = *base::http::NewRequestWithContext(ctx, "GET", "http://example.com/x");
  wrap(w, r, next);
}

// Opened by the test once; a wait gives up (failing the case) after the
// bound, so that a case that failed before it opened still ends.
class Gate {
 public:
  void Open() {
    if (!opened_.exchange(true)) open_.set_value();
  }
  void Wait() { EXPECT_TRUE(base::testing::Ready(done_, "the test to open a gate")); }

 private:
  std::atomic<bool> opened_ = false;
  std::promise<void> open_;
  std::shared_future<void> done_ = open_.get_future().share();
};

// Counted down once by a handler; the test's wait for it is bounded.
class Signal {
 public:
  void Set() {
    if (!set_.exchange(true)) promise_.set_value();
  }
  ::testing::AssertionResult Wait(std::string_view what) { return base::testing::Ready(future_, what); }

 private:
  std::atomic<bool> set_ = false;
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

TEST(RunloopInputHandler, HandlersRunOnTheLoopOneAtATime) {
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc wrap = *RunloopInputHandler(rl, "requests", log.Logger());
  auto again = RunloopInputHandler(rl, "requests", log.Logger());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "duplicate runloop role: requests");

  // The loop's cycles, counted by an after-function: none runs while a
  // handler does, one follows each.
  std::atomic<int> cycles = 0;
  ASSERT_FALSE(rl.After("count", [&] { cycles++; }));
  Running running(rl);
  std::atomic<int> active = 0, most = 0, served = 0, interleaved = 0;
  auto handler = [&](base::http::ResponseWriter& w, base::http::Request&) {
    most = std::max(most.load(), ++active);
    int before = cycles.load();
    std::this_thread::yield();
    if (cycles.load() != before) interleaved++;
    (void)w.Write("ok");
    --active;
    served++;
  };
  std::vector<std::future<void>> clients;
  for (int c = 0; c < 4; ++c) {
    clients.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 50; ++i) {
        base::http::ResponseRecorder w;
        Serve(wrap, w, base::Background(), handler);
        // The handler has finished when the wrapper returns.
        EXPECT_EQ(w.body, "ok");
      }
    }));
  }
  for (auto& c : clients) base::testing::ReadyOrEnd(c, "the clients' 200 requests");
  // The cycle after the last handler may still be running: stopping the
  // loop waits for it.
  running.Stop();
  EXPECT_EQ(served.load(), 200);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(interleaved.load(), 0);
  EXPECT_GE(cycles.load(), 200);
  EXPECT_TRUE(log.Get().empty());
}

// A handler that throws leaves the loop running: the exception comes out of
// the wrapper on the caller's thread, and the next request is served.
TEST(RunloopInputHandler, ThrowingHandlerThrowsOnTheCallersThread) {
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc wrap = *RunloopInputHandler(rl, "requests", log.Logger());
  Running running(rl);
  base::http::ResponseRecorder w;
  EXPECT_THROW(Serve(wrap, w, base::Background(),
                     [](base::http::ResponseWriter& hw, base::http::Request&) {
                       (void)hw.Write("partial");
                       throw std::runtime_error("boom");
                     }),
               std::runtime_error);
  // What it wrote was kept, and dropped: the recovery's answer is the one.
  EXPECT_FALSE(w.wrote_header);
  EXPECT_EQ(w.body, "");
  base::http::ResponseRecorder next;
  Serve(wrap, next, base::Background(), [](base::http::ResponseWriter& w, base::http::Request&) {
    (void)w.Write("ok");
  });
  EXPECT_EQ(next.body, "ok");
  EXPECT_TRUE(log.Get().empty());
}

// A client that stopped reading: each write waits until the test lets it
// through, as a write to a full socket does.
class stalledClient final : public base::http::ResponseRecorder {
 public:
  base::Error Write(std::string_view data) override {
    if (!writing_.exchange(true)) entered_.set_value();
    reads_.Wait();
    return ResponseRecorder::Write(data);
  }
  std::future<void> Entered() { return entered_.get_future(); }
  void Read() { reads_.Open(); }

 private:
  std::atomic<bool> writing_ = false;
  std::promise<void> entered_;
  Gate reads_;
};

// What a handler writes goes out once the loop is free: while the answer
// waits for a client that does not read, another request is served, and the
// stalled client gets the same status, header and bytes afterwards (a field
// set after the status never goes).
TEST(RunloopInputHandler, AStalledClientNeverHoldsTheLoop) {
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc wrap = *RunloopInputHandler(rl, "requests", log.Logger());
  Running running(rl);
  stalledClient stalled;
  std::future<void> writing = stalled.Entered();
  auto stalledRequest = std::async(std::launch::async, [&] {
    Serve(wrap, stalled, base::Background(), [](base::http::ResponseWriter& w, base::http::Request&) {
      w.Header().Set("X-Early", "1");
      w.WriteHeader(201);
      w.Header().Set("X-Late", "1");
      EXPECT_FALSE(w.Write(std::string(1 << 20, 'a')));
      EXPECT_FALSE(w.Flush());
      EXPECT_FALSE(w.Write("b"));
    });
  });
  // The bounds only keep a fault from hanging the test.
  ASSERT_EQ(writing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  base::http::ResponseRecorder quick;
  auto served = std::async(std::launch::async, [&] {
    Serve(wrap, quick, base::Background(), [](base::http::ResponseWriter& w, base::http::Request&) {
      (void)w.Write("quick");
    });
  });
  EXPECT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  stalled.Read();
  base::testing::ReadyOrEnd(served, "the quick request's answer");
  base::testing::ReadyOrEnd(stalledRequest, "the stalled client's answer once it read");
  EXPECT_EQ(quick.body, "quick");
  EXPECT_EQ(stalled.code, 201);
  EXPECT_EQ(stalled.body, std::string(1 << 20, 'a') + "b");
  EXPECT_EQ(stalled.flushes, 1);
  EXPECT_EQ(stalled.sent_header.Get("X-Early"), "1");
  EXPECT_FALSE(stalled.sent_header.Has("X-Late"));
}

// Giving the loop back sends what was kept before the work begins, and
// what the work writes goes straight out; once the loop is held again,
// writes are kept until the end.
TEST(RunloopInputHandler, GivingTheLoopBackSendsWhatWasKept) {
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc wrap = *RunloopInputHandler(rl, "requests", log.Logger());
  Running running(rl);
  base::http::ResponseRecorder w;
  std::string duringWork, afterWork;
  Serve(wrap, w, base::Background(), [&](base::http::ResponseWriter& hw, base::http::Request&) {
    (void)hw.Write("kept ");
    (void)hw.Flush();
    EXPECT_FALSE(runloop::WithoutLoop([&] {
      duringWork = w.body + (w.flushes == 1 ? "flushed" : "not flushed");
      (void)hw.Write("work ");
    }));
    (void)hw.Write("end");
    afterWork = w.body;
  });
  EXPECT_EQ(duringWork, "kept flushed");
  EXPECT_EQ(afterWork, "kept work ");
  EXPECT_EQ(w.body, "kept work end");
}

// Long work inside a handler gives the loop back: other requests are served
// meanwhile, and the handler holds the loop again once the work is done.
TEST(RunloopInputHandler, WithoutLoopLetsOtherRequestsThrough) {
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc wrap = *RunloopInputHandler(rl, "requests", log.Logger());
  Running running(rl);

  Gate workEnds;
  Signal working;
  base::Error regained = base::New("not run");
  base::http::ResponseRecorder slow;
  auto slowClient = std::async(std::launch::async, [&] {
    Serve(wrap, slow, base::Background(), [&](base::http::ResponseWriter& w, base::http::Request&) {
      regained = runloop::WithoutLoop([&] {
        working.Set();
        workEnds.Wait();
      });
      (void)w.Write("slow");
    });
  });
  EXPECT_TRUE(working.Wait("the slow request's work"));
  base::http::ResponseRecorder quick;
  auto served = std::async(std::launch::async, [&] {
    Serve(wrap, quick, base::Background(), [](base::http::ResponseWriter& w, base::http::Request&) {
      (void)w.Write("quick");
    });
  });
  // The bound only keeps a fault from hanging the test.
  EXPECT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  workEnds.Open();
  base::testing::ReadyOrEnd(served, "the quick request's answer");
  base::testing::ReadyOrEnd(slowClient, "the slow request's answer");
  EXPECT_EQ(quick.body, "quick");
  EXPECT_FALSE(regained) << regained.Message();
  EXPECT_EQ(slow.body, "slow");

  // Without a loan (not under the wrapper), the work just runs.
  bool ran = false;
  EXPECT_FALSE(runloop::WithoutLoop([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

// The loop is busy with a first request; two more share a context that ends
// while they wait. One the input had taken reaches the loop and is skipped
// there; one still being handed over gives up at once (which of the two
// paths each takes depends on when the context ends). Neither handler runs,
// each is answered 503, and each logs "request context error" (at debug
// level: a canceled context is a client that hung up).
TEST(RunloopInputHandler, RequestWhoseContextEndsIsSkippedAndLogged) {
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc wrap = *RunloopInputHandler(rl, "requests", log.Logger());
  Running running(rl);

  Gate gate;
  Signal busy;
  base::http::ResponseRecorder first;
  auto firstClient = std::async(std::launch::async, [&] {
    Serve(wrap, first, base::Background(), [&](base::http::ResponseWriter&, base::http::Request&) {
      busy.Set();
      gate.Wait();
    });
  });
  EXPECT_TRUE(busy.Wait("the first request's handler"));

  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::atomic<int> handled = 0, returned = 0;
  std::promise<void> oneReturned;
  std::once_flag once;
  base::http::ResponseRecorder w[2];
  std::vector<std::future<void>> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(std::async(std::launch::async, [&, i, ctx = ctx] {
      Serve(wrap, w[i], ctx, [&](base::http::ResponseWriter&, base::http::Request&) { handled++; });
      returned++;
      std::call_once(once, [&] { oneReturned.set_value(); });
    }));
  }
  cancel();
  // At most one is held by the input, so one returns while the loop is
  // still busy.
  EXPECT_TRUE(base::testing::Ready(oneReturned.get_future(), "a request whose context ended to return"));
  EXPECT_GE(returned.load(), 1);
  gate.Open();
  for (auto& f : waiting) base::testing::ReadyOrEnd(f, "the answers of the requests whose context ended");
  base::testing::ReadyOrEnd(firstClient, "the first request's answer");

  EXPECT_EQ(handled.load(), 0);
  for (const auto& r : w) {
    EXPECT_EQ(r.code, 503);
    EXPECT_EQ(r.body, "Service Unavailable\n");
  }
  auto lines = log.With("request context error");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_NE(line.find("level=DEBUG msg=\"request context error\" requestloop.error=\"context canceled\""),
              std::string::npos)
        << line;
  }
}

// A context that ends for another reason than the client hanging up (its
// deadline) is an error.
TEST(RunloopInputHandler, ExpiredRequestIsAnErrorAnswered503) {
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc wrap = *RunloopInputHandler(rl, "requests", log.Logger());
  Running running(rl);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), base::Duration(0));
  base::http::ResponseRecorder w;
  bool handled = false;
  Serve(wrap, w, ctx, [&](base::http::ResponseWriter&, base::http::Request&) { handled = true; });
  cancel();
  EXPECT_FALSE(handled);
  EXPECT_EQ(w.code, 503);
  auto lines = log.With("request context error");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=ERROR"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("requestloop.error=\"context deadline exceeded\""), std::string::npos) << lines[0];
}

// A loop that stops releases a request it had not run; one that has stopped
// refuses new ones, which are logged and answered 503: a request that never
// ran must not look successful.
TEST(RunloopInputHandler, StoppedLoopReleasesAndRefuses) {
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc wrap = *RunloopInputHandler(rl, "requests", log.Logger());
  auto running = std::make_unique<Running>(rl);

  Gate gate;
  Signal busy;
  auto firstClient = std::async(std::launch::async, [&] {
    base::http::ResponseRecorder w;
    Serve(wrap, w, base::Background(), [&](base::http::ResponseWriter&, base::http::Request&) {
      busy.Set();
      gate.Wait();
    });
  });
  EXPECT_TRUE(busy.Wait("the first request's handler"));
  std::atomic<bool> pendingReturned = false;
  base::http::ResponseRecorder pendingW;
  std::atomic<bool> pendingRan = false;
  auto pending = std::async(std::launch::async, [&] {
    Serve(wrap, pendingW, base::Background(), [&](base::http::ResponseWriter& w, base::http::Request&) {
      pendingRan = true;
      (void)w.Write("ran");
    });
    pendingReturned = true;
  });
  auto stopper = std::async(std::launch::async, [&] { running->Stop(); });
  gate.Open();
  base::testing::ReadyOrEnd(stopper, "the loop's stop");
  base::testing::ReadyOrEnd(pending, "the pending request's answer");
  base::testing::ReadyOrEnd(firstClient, "the first request's answer");
  EXPECT_TRUE(pendingReturned.load());
  // Either it ran before the stop, or it is answered 503.
  if (pendingRan) {
    EXPECT_EQ(pendingW.body, "ran");
  } else {
    EXPECT_EQ(pendingW.code, 503);
  }

  base::http::ResponseRecorder refused;
  bool handled = false;
  Serve(wrap, refused, base::Background(), [&](base::http::ResponseWriter&, base::http::Request&) { handled = true; });
  EXPECT_FALSE(handled);
  EXPECT_EQ(refused.code, 503);
  EXPECT_EQ(refused.body, "Service Unavailable\n");
  // The pending request, when it came after the stop, was refused too.
  auto lines = log.With("runloop unavailable");
  ASSERT_GE(lines.size(), 1u);
  EXPECT_LE(lines.size(), 2u);
  EXPECT_NE(lines.back().find("requestloop.error=\"runloop stopped\""), std::string::npos) << lines.back();
}

// Requests of one principal take the loop one at a time, each waiting in
// its principal's line: another principal's request waits behind no more
// than the one of each that holds the loop, and a request whose context
// ends while it waits leaves its line.
TEST(RunloopInputHandler, PrincipalsTakeTurns) {
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc wrap = *RunloopInputHandler(
      rl, "requests", log.Logger(), [](const base::http::Request& r) { return r.header.Get("X-Who"); });
  Running running(rl);
  std::mutex mu;
  std::vector<std::string> served;
  Gate first;
  std::promise<void> entered;
  auto handler = [&](base::http::ResponseWriter&, base::http::Request& r) {
    std::string name = r.header.Get("X-Who") + r.url.path;
    if (name == "a/0") {
      entered.set_value();
      first.Wait();
    }
    std::lock_guard lock(mu);
    served.push_back(name);
  };
  auto request = [&](std::string who, std::string path, base::Context ctx = base::Background()) {
    return std::async(std::launch::async, [&wrap, &handler, who, path, ctx] {
      base::http::Request r = *base::http::NewRequestWithContext(ctx, "GET", "http://example.com" + path);
      r.header.Set("X-Who", who);
      base::http::ResponseRecorder w;
      wrap(w, r, handler);
      return w.code;
    });
  };
  std::vector<std::future<int>> all;
  all.push_back(request("a", "/0"));
  ASSERT_TRUE(base::testing::Ready(entered.get_future(), "a/0's handler"));
  for (int i = 1; i <= 5; ++i) all.push_back(request("a", "/" + std::to_string(i)));
  auto [gone, leave] = base::WithCancel(base::Background());
  auto left = request("a", "/gone", gone);
  // Time for a's requests to queue up before b's comes: without turns they
  // would be ahead of it at the loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  leave();
  base::testing::ReadyOrEnd(left, "the answer of the request that left its line");
  EXPECT_EQ(left.get(), 503);
  all.push_back(request("b", "/0"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  first.Open();
  for (auto& f : all) {
    base::testing::ReadyOrEnd(f, "the answers of a's and b's requests");
    EXPECT_EQ(f.get(), 200);
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(served.size(), 7u);
  EXPECT_EQ(served[0], "a/0");
  EXPECT_EQ(served[1], "b/0") << "behind " << served[1];
}

// Long work without the loop gives the principal's turn back: its next
// request is served meanwhile, and the first waits in line again for the
// loop once its work is done.
TEST(RunloopInputHandler, LongWorkGivesThePrincipalsTurnBack) {
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc wrap = *RunloopInputHandler(rl, "requests", log.Logger(), [](const base::http::Request&) {
    return std::string("one");
  });
  Running running(rl);
  Gate workEnds, holderGoes;
  Signal working;
  std::promise<void> holding;
  std::mutex mu;
  std::vector<std::string> order;
  auto done = [&](std::string who) {
    std::lock_guard lock(mu);
    order.push_back(std::move(who));
  };
  auto slowClient = std::async(std::launch::async, [&] {
    base::http::ResponseRecorder w;
    Serve(wrap, w, base::Background(), [&](base::http::ResponseWriter&, base::http::Request&) {
      EXPECT_FALSE(runloop::WithoutLoop([&] {
        working.Set();
        workEnds.Wait();
      }));
      done("slow");
    });
  });
  EXPECT_TRUE(working.Wait("the slow request's work"));
  // The same principal's next request takes the turn, and holds it.
  auto held = std::async(std::launch::async, [&] {
    base::http::ResponseRecorder w;
    Serve(wrap, w, base::Background(), [&](base::http::ResponseWriter&, base::http::Request&) {
      holding.set_value();
      holderGoes.Wait();
      done("holder");
    });
  });
  EXPECT_TRUE(base::testing::Ready(holding.get_future(), "the next request's handler beside the long work"));
  workEnds.Open();
  holderGoes.Open();
  base::testing::ReadyOrEnd(held, "the holder's answer");
  base::testing::ReadyOrEnd(slowClient, "the slow request's answer");
  EXPECT_EQ(order, (std::vector<std::string>{"holder", "slow"}));
}

TEST(Turns, OneAtATimePerPrincipalInTheOrderTheyCame) {
  Turns turns;
  EXPECT_FALSE(turns.Enter(base::Background(), "a"));
  EXPECT_FALSE(turns.Enter(base::Background(), "b"));  // another line
  std::vector<int> order;
  std::mutex mu;
  std::vector<std::future<void>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::async(std::launch::async, [&, i] {
      EXPECT_FALSE(turns.Enter(base::Background(), "a"));
      {
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      turns.Leave("a");
    }));
    for (int k = 0; k < 2000 && turns.Waiting("a") < static_cast<std::size_t>(i + 1); ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(turns.Waiting("a"), 3u);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::future<base::Error> ended = std::async(std::launch::async, [&, ctx = ctx] { return turns.Enter(ctx, "a"); });
  for (int k = 0; k < 2000 && turns.Waiting("a") < 4; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cancel();
  base::testing::ReadyOrEnd(ended, "the canceled Enter to return");
  EXPECT_TRUE(base::Is(ended.get(), base::Canceled));
  EXPECT_EQ(turns.Waiting("a"), 3u);
  turns.Leave("a");
  for (auto& f : waiting) base::testing::ReadyOrEnd(f, "a's turns in order");
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(turns.Waiting("a"), 0u);
}

TEST(DisableTimeouts, ClearsBothDeadlinesOrLogsTheFailure) {
  testing::Lines log;
  base::http::ResponseRecorder w;
  w.read_deadline = base::Unix(100, 0);
  w.write_deadline = base::Unix(100, 0);
  auto controller = DisableTimeouts(base::Background(), w, log.Logger());
  ASSERT_TRUE(controller.has_value());
  EXPECT_EQ(*controller, &w);
  EXPECT_TRUE(w.read_deadline.IsZero());
  EXPECT_TRUE(w.write_deadline.IsZero());

  // A writer without deadlines.
  struct plain final : base::http::ResponseWriter {
    base::http::Header h;
    base::http::Header& Header() override { return h; }
    void WriteHeader(int) override {}
    base::Error Write(std::string_view) override { return {}; }
  } p;
  auto failed = DisableTimeouts(base::Background(), p, log.Logger());
  ASSERT_FALSE(failed.has_value());
  auto lines = log.With("read deadline error");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=ERROR"), std::string::npos);
}

// The answer is encoded with the loop given back, and the loop is held
// again once it is written; an error is answered as it comes.
TEST(AnswerWithoutLoop, EncodesWithTheLoopGivenBack) {
  namespace web = common::specification::runtime::web;
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc onLoop = *RunloopInputHandler(rl, "requests", log.Logger());
  runloop::Input probeInput = *runloop::NewInput(rl, "probe");
  Running running(rl);
  CommonHandlerFunc answer = AnswerWithoutLoop();
  for (bool failing : {false, true}) {
    base::http::ResponseRecorder w;
    bool encoder = false, heldAfter = false;
    Serve(onLoop, w, base::Background(), [&](base::http::ResponseWriter& w2, base::http::Request& r) {
      answer(w2, r, [&](base::http::ResponseWriter& w3, base::http::Request&) {
        auto* e = dynamic_cast<web::ResponseEncoder*>(&w3);
        encoder = e != nullptr;
        if (!e) return;
        loopProbe probe{&probeInput};
        base::Error err = failing ? e->Encode(web::Payload(base::New("no list")))
                                  : e->Encode(web::Payload::Of(probe));
        EXPECT_FALSE(err);
        // Back on the loop: a closure handed to it now waits for the handler.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        ASSERT_FALSE(probeInput.Enqueue([ran] { *ran = true; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        heldAfter = !*ran;
      });
    });
    EXPECT_TRUE(encoder);
    EXPECT_TRUE(heldAfter);
    if (failing) {
      EXPECT_EQ(w.code, 400);
      EXPECT_EQ(w.body, "no list\n");
    } else {
      EXPECT_EQ(w.code, 200);
      EXPECT_EQ(w.body, "true\n");
    }
  }
}

}  // namespace
}  // namespace internal
