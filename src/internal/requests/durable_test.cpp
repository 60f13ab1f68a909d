#include "internal/requests/durable.h"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string_view>
#include <thread>

#include "base/client_lines.h"
#include "base/clock.h"
#include "base/http/recorder.h"
#include "internal/log_testing.h"
#include "internal/requests/requests.h"
#include "runloop/loan.h"

namespace internal {
namespace {

using common::specification::runtime::web::CommonHandlerFunc;

// The lines clients cause pass this case's own limiter, on a clock that
// stands still unless the case moves it.
struct ClientLineLimit {
  explicit ClientLineLimit(int perSecond)
      : lines(base::ClientLines::Options{perSecond, clock}), was(base::SetClientLineLimitForTesting(&lines)) {}
  ~ClientLineLimit() { base::SetClientLineLimitForTesting(was); }
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(
      base::Date(2026, base::Month::kMarch, 1, 0, 0, 0, 0, base::UTC()), base::FakeClock::Options{.monotonic = true});
  base::ClientLines lines;
  base::ClientLines* was;
};

// A request's changes as the test decides them; the wait is the test's.
class fakeCommits final : public Commits {
 public:
  uint64_t Begin() override {
    began = true;
    return 7;
  }
  std::function<base::Error()> End(uint64_t mark, bool withEarlier) override {
    EXPECT_EQ(mark, 7u);
    earlier = withEarlier;
    return changed ? wait : nullptr;
  }
  bool began = false;
  std::optional<bool> earlier;  // as the last End was asked
  bool changed = false;
  std::function<base::Error()> wait;
};

// Changes as the handlers make them (on the loop only); a wait notes the
// count its commit holds.
class counting final : public Commits {
 public:
  uint64_t Begin() override { return count; }
  std::function<base::Error()> End(uint64_t mark, bool) override {
    if (count == mark) return nullptr;
    ++asked;
    return [this, through = count] {
      ++waits;
      waitedThrough = through;
      return base::Error();
    };
  }
  uint64_t count = 0;
  int asked = 0;  // commits handed out: each a write to come
  int waits = 0;
  uint64_t waitedThrough = 0;
};

// The answer is held until the wait says the change is stored, and the
// loop serves other requests meanwhile; an answer that needs no write goes
// at once; one whose change was not stored says what became of it,
// without the handler's fields. A query asks for no wait at all, whatever
// waits for the disk; a change of the connection's own state asks for its
// own changes alone, any other change for the earlier ones too. A request
// its handler refused keeps the refusal, whatever waits for the disk: it
// asks for no write and waits for none.
TEST(DurableAnswers, AChangeIsAnsweredOnceStored) {
  // The kinds as the test's methods say them.
  auto kindOf = [](const base::http::Request& r) {
    if (r.method == "GET") return RequestKind::kQuery;
    return r.method == "PUT" ? RequestKind::kSession : RequestKind::kChange;
  };
  struct Case {
    const char* name;
    const char* method;
    bool changed;         // a wait is handed
    const char* failure;  // none: stored
    int code;
    const char* body;
    int answered = 201;  // the handler's status
  };
  const Case cases[] = {
      {"nothing to write", "POST", false, nullptr, 201, "ab"},
      {"stored", "POST", true, nullptr, 201, "ab"},
      {"not yet stored", "POST", true, "disk full", 507,
       "Insufficient Storage: the change is in effect but not yet stored; it is stored with the next write that "
       "succeeds\n"},
      {"dropped at the stop", "POST", true, "dropped", 503,
       "Service Unavailable: the daemon stopped before the change was stored\n"},
      {"a query while the disk is full", "GET", true, "disk full", 201, "ab"},
      {"a session's change stored", "PUT", true, nullptr, 201, "ab"},
      {"a session's change not yet stored", "PUT", true, "disk full", 507,
       "Insufficient Storage: the change is in effect but not yet stored; it is stored with the next write that "
       "succeeds\n"},
      {"a refusal while the disk is full", "POST", true, "disk full", 403, "ab", 403},
      {"an undecodable body while the disk is full", "POST", true, "disk full", 400, "ab", 400},
      {"a failure while the disk is full", "POST", true, "disk full", 500, "ab", 500},
      {"a session's refusal", "PUT", true, "disk full", 401, "ab", 401},
      {"a redirect after a stored change", "POST", true, nullptr, 303, "ab", 303},
  };
  ClientLineLimit limit(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runloop::RunLoop rl;
    testing::Lines log;
    CommonHandlerFunc onLoop = *RunloopInputHandler(rl, "requests", log.Logger());
    CommonHandlerFunc other = *RunloopInputHandler(rl, "others", log.Logger());
    auto commits = std::make_shared<fakeCommits>();
    commits->changed = c.changed;
    base::http::ResponseRecorder w;
    bool waited = false;
    commits->wait = [&]() -> base::Error {
      waited = true;
      // Nothing went out yet, and the loop is free for another request.
      EXPECT_FALSE(w.wrote_header);
      EXPECT_TRUE(w.body.empty());
      base::http::ResponseRecorder o;
      base::http::Request r = *base::http::NewTestRequest("GET", "/other");
      other(o, r, [](base::http::ResponseWriter& ow, base::http::Request&) { (void)ow.Write("other"); });
      EXPECT_EQ(o.body, "other");
      if (c.failure == nullptr) return base::Error();
      return std::string_view(c.failure) == "dropped" ? ErrDropped : base::New(c.failure);
    };
    CommonHandlerFunc durable = DurableAnswers(onLoop, commits, log.Logger(), kindOf);

    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::jthread loop([&rl, ctx = ctx] { (void)rl.Run(ctx); });
    const bool query = std::string_view(c.method) == "GET";
    base::http::Request r = *base::http::NewTestRequest(c.method, "/x");
    durable(w, r, [&c](base::http::ResponseWriter& hw, base::http::Request&) {
      hw.Header().Set("X-Handler", "1");
      hw.WriteHeader(c.answered);
      hw.Header().Set("X-Late", "1");  // after the status: never sent
      (void)hw.Write("a");
      (void)hw.Write("b");
    });
    cancel();
    loop.join();

    const bool refused = c.answered >= 400;
    EXPECT_EQ(commits->began, !query);
    EXPECT_EQ(waited, c.changed && !query && !refused);
    if (refused) {
      EXPECT_EQ(commits->earlier, std::nullopt) << "a refusal asked for a write";
    } else if (!query) {
      EXPECT_EQ(commits->earlier, std::optional<bool>(std::string_view(c.method) == "POST"))
          << "whether the earlier changes are waited for";
    }
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(w.body, c.body);
    const bool handlers = c.failure == nullptr || query || refused;
    EXPECT_EQ(w.sent_header.Has("X-Handler"), handlers);
    EXPECT_FALSE(w.sent_header.Has("X-Late"));
    const char* line = c.code == 503 ? "change dropped at the stop" : "change in effect, not yet stored";
    EXPECT_EQ(log.With(line).size(), handlers ? 0u : 1u);
  }
}

// What other requests change while a handler has given the loop back is
// not this request's change: it waits for no write unless it had changed
// something itself before. A handler that cannot take the loop back (the
// loop stopped meanwhile, and the stop's own work changed a store) asks
// for no commit off the loop, where the controller would hand out one that
// no write settles any more (the answer would wait for ever), and what it
// answers for want of the loop is not the request's answer. One that
// refused before it gave the loop back asks for no write as it does.
TEST(DurableAnswers, AHandlerWithoutTheLoopWaitsForItsOwnChangesAlone) {
  enum Refuses { kNo, kOnceBack, kFirst };  // answers 409, once the loop is back or before giving it
  struct Case {
    const char* name;
    bool changedBefore;
    bool stops;
    int waits;
    int code;
    const char* body;
    Refuses refuses = kNo;
    int asked = -1;  // -1: as many as waits
  };
  const Case cases[] = {
      {"only read", false, false, 0, 200, "listed"},
      {"changed before", true, false, 1, 200, "listed"},
      {"the loop stopped", false, true, 0, 503, "Service Unavailable\n"},
      {"changed before, then refused", true, false, 0, 409, "listed", kOnceBack, 1},
      {"changed, refused, then gave the loop back", true, false, 0, 409, "listed", kFirst, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runloop::RunLoop rl;
    testing::Lines log;
    CommonHandlerFunc onLoop = *RunloopInputHandler(rl, "requests", log.Logger());
    CommonHandlerFunc other = *RunloopInputHandler(rl, "others", log.Logger());
    auto commits = std::make_shared<counting>();
    CommonHandlerFunc durable = DurableAnswers(onLoop, commits, log.Logger());
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::jthread loop([&rl, ctx = ctx] { (void)rl.Run(ctx); });
    base::http::ResponseRecorder w;
    base::http::Request r = *base::http::NewTestRequest("POST", "/x");
    bool otherRan = false;
    base::Error retaken;
    durable(w, r, [&](base::http::ResponseWriter& hw, base::http::Request&) {
      if (c.changedBefore) ++commits->count;
      if (c.refuses == kFirst) hw.WriteHeader(409);
      retaken = runloop::WithoutLoop([&] {
        if (c.stops) {
          cancel();
          loop.join();
          commits->count += 5;
          return;
        }
        base::http::ResponseRecorder o;
        base::http::Request r2 = *base::http::NewTestRequest("POST", "/other");
        other(o, r2, [&](base::http::ResponseWriter&, base::http::Request&) {
          ++commits->count;
          otherRan = true;
        });
      });
      if (c.refuses == kOnceBack) hw.WriteHeader(409);
      (void)hw.Write("listed");
    });
    cancel();
    if (loop.joinable()) loop.join();
    EXPECT_EQ(otherRan, !c.stops);
    EXPECT_EQ(base::Is(retaken, runloop::ErrStopped), c.stops) << (retaken ? retaken.Message() : "");
    EXPECT_EQ(commits->asked, c.asked < 0 ? c.waits : c.asked) << "writes asked for";
    EXPECT_EQ(commits->waits, c.waits);
    EXPECT_EQ(commits->waitedThrough, c.changedBefore && c.refuses == kNo ? 1u : 0u);
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(w.body, c.body);
  }
}

// In the pause after a failed write every change is answered 507 at once:
// the client sets the pace of the lines, so they are written at most twice a
// second for its principal (the first of each kind whatever the count), and
// the rest counted.
TEST(DurableAnswers, AClientsLinesOfChangesNotStoredAreBounded) {
  ClientLineLimit limit(2);
  runloop::RunLoop rl;
  testing::Lines log;
  CommonHandlerFunc onLoop = *RunloopInputHandler(rl, "requests", log.Logger());
  auto commits = std::make_shared<fakeCommits>();
  commits->changed = true;
  commits->wait = [] { return base::New("disk full"); };
  CommonHandlerFunc durable = DurableAnswers(onLoop, commits, log.Logger(), nullptr,
                                             [](const base::http::Request& r) { return r.header.Get("X-User"); });
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::jthread loop([&rl, ctx = ctx] { (void)rl.Run(ctx); });
  auto change = [&](const std::string& user) {
    base::http::ResponseRecorder w;
    base::http::Request r = *base::http::NewTestRequest("POST", "/x");
    r.header.Set("X-User", user);
    durable(w, r, [](base::http::ResponseWriter& hw, base::http::Request&) { (void)hw.Write("done"); });
    return w.code;
  };
  for (int i = 0; i < 40; ++i) EXPECT_EQ(change("uid 501"), 507);
  EXPECT_EQ(change("uid 502"), 507);
  cancel();
  loop.join();
  const auto logged = log.With("change in effect, not yet stored");
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_NE(logged[0].find("error=\"disk full\""), std::string::npos) << logged[0];
  EXPECT_TRUE(log.With("client lines left out").empty());
  limit.clock->Advance(base::Second);
  const auto told = log.With("client lines left out");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("principal=\"uid 501\" lines=38"), std::string::npos) << told[0];
}

}  // namespace
}  // namespace internal
