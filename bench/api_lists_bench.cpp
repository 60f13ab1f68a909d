// What the schedule API's two long lists cost the run loop: the events
// ("/api/eventstore/events") and the pending triggers
// ("/api/scheduler/pending") of 1,000 events (a once trigger and a sleep
// action each), answered as JSON and as a property list through the
// loopback listener set of a daemon over the engine (the test fixture's),
// as the daemon serves them. A request's loop time is what it keeps the
// loop from others: while it is served, a probe thread hands the loop empty
// closures one after another, and the wait of every probe that found the
// loop held (one that took more than an idle probe takes, plus 0.1 ms)
// counts, less what an idle probe takes. (Summing every probe's small excess
// would count as loop time the probes' own slowing while the request's
// thread encodes beside them.) Beside each JSON answer, nlohmann-json writes the same document
// (the answer parsed into its DOM once) as the peer. The summary gives, per
// route and form, the body's size, the loop time and the request's whole
// time (medians), the body's megabytes per second of loop time (goal: at
// least 100), and for JSON the rate of nlohmann-json's writing of the same
// document and the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json/json.h"
#include "base/http/recorder.h"
#include "browser_daemon.h"
#include "specification/inmemory/records.h"
#include "summary_reporter.h"
#include "ui/ui_testing.h"

namespace qkbench_lists {

// The two answers' documents as in-memory records.
struct EventsDocument {
  std::vector<std::shared_ptr<::specification::inmemory::Event>> Events;
};
QK_RECORD(EventsDocument, QK_FIELD(Events, "json:\"events\""))
QK_DEFINE_RECORD(EventsDocument)

struct PendingDocument {
  std::vector<std::shared_ptr<::specification::inmemory::QueuedTrigger>> Pending;
};
QK_RECORD(PendingDocument, QK_FIELD(Pending, "json:\"pending\""))
QK_DEFINE_RECORD(PendingDocument)

}  // namespace qkbench_lists

namespace {

constexpr int kEvents = 1000;
const int kTurns = qkbench::Smoke() ? 1 : 30;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The fixture's daemon with the 1,000 events stored, each pending.
class Daemon final : public qkbench::BrowserDaemon {
 public:
  base::Error Start() {
    SetUp();
    std::vector<ui::testing::EventPtr> events = PendingEvents(kEvents, h.Clock().Now().Add(24 * base::Hour));
    for (auto& e : events) {
      auto sleep = std::make_shared<::specification::inmemory::Action>();
      sleep->PrivateType = ::specification::ActionType::kSleep;
      e->PrivateActions = std::vector{sleep};
    }
    Put(".host", events);
    h.Settle();
    return {};
  }
  // A POST of the route as the administrator, asking for the form.
  base::http::ResponseRecorder Post(const std::string& path, bool plist) {
    base::http::Request r;
    r.method = "POST";
    r.url.path = path;
    r.request_uri = path;
    r.header.Set("Accept", plist ? "application/x-plist" : "application/json");
    base::http::Request req = r.WithContext(Admin());
    base::http::ResponseRecorder w;
    hub->local->ServeHTTP(w, req);
    return w;
  }
  // One empty closure through the loop, as any other user of it waits.
  double Probe() {
    auto t0 = Clock::now();
    h.OnLoop([] {});
    return Ms(Clock::now() - t0);
  }
};

Daemon* daemon_ = nullptr;

struct Measured {
  size_t bytes = 0;
  double loopMs = 0, wholeMs = 0, peerMs = 0;
  // The encoder alone: its median time, or why it was not timed.
  double encoderMs = 0;
  std::string encoderNot;
};

// The encoder alone on body decoded as a Document: the median of kTurns
// writings, or an error when the records do not give the body back.
template <class Document>
base::Result<double> EncoderAlone(const std::string& body) {
  Document doc;
  QK_RETURN_IF_ERROR(base::json::Unmarshal(body, doc));
  std::string again = QK_TRY(base::json::Encode(doc));
  if (again != body) return std::unexpected(base::New("the records decoded from the body encode otherwise"));
  std::vector<double> took;
  for (int i = 0; i < kTurns; ++i) {
    auto t0 = Clock::now();
    base::Result<std::string> out = base::json::Encode(doc);
    benchmark::DoNotOptimize(out);
    took.push_back(Ms(Clock::now() - t0));
  }
  return Median(took);
}
std::map<std::string, Measured> measured;

void BM_List(benchmark::State& state, const char* path, bool plist) {
  // What an idle probe takes: the part of each probe that no request owes.
  std::vector<double> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(daemon_->Probe());
  const double floor = Median(idle);
  std::vector<double> loop, whole;
  std::string body;
  for (auto _ : state) {
    std::atomic<bool> serving{true};
    double held = 0;
    std::thread probe([&] {
      while (serving.load()) {
        const double waited = daemon_->Probe();
        if (waited > floor + 0.1) held += waited - floor;
      }
    });
    // The probe is under way before the request goes.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto t0 = Clock::now();
    base::http::ResponseRecorder w = daemon_->Post(path, plist);
    whole.push_back(Ms(Clock::now() - t0));
    serving = false;
    probe.join();
    loop.push_back(held);
    if (w.code != 200) {
      state.SkipWithError(base::Sprintf("%s answered %d", path, w.code).c_str());
      return;
    }
    body = std::move(w.body);
  }
  Measured& m = measured[std::string(path) + (plist ? " plist" : " json")];
  m.bytes = body.size();
  m.loopMs = Median(loop);
  m.wholeMs = Median(whole);
  state.counters["loop_ms"] = m.loopMs;
  state.counters["bytes"] = static_cast<double>(m.bytes);
  if (plist) return;
  // The peer: the same document written by nlohmann-json, as many times.
  nlohmann::json dom = nlohmann::json::parse(body);
  std::vector<double> peer;
  for (int i = 0; i < kTurns; ++i) {
    auto t0 = Clock::now();
    std::string out = dom.dump();
    benchmark::DoNotOptimize(out);
    peer.push_back(Ms(Clock::now() - t0));
  }
  m.peerMs = Median(peer);
  state.counters["nlohmann_ms"] = m.peerMs;
  base::Result<double> alone = std::string_view(path).ends_with("pending")
                                   ? EncoderAlone<qkbench_lists::PendingDocument>(body)
                                   : EncoderAlone<qkbench_lists::EventsDocument>(body);
  if (alone) {
    m.encoderMs = *alone;
    state.counters["encoder_ms"] = m.encoderMs;
  } else {
    m.encoderNot = alone.error().Message();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Daemon d;
  if (base::Error err = d.Start()) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  daemon_ = &d;
  for (const char* path : {"/api/scheduler/pending", "/api/eventstore/events"}) {
    for (bool plist : {false, true}) {
      benchmark::RegisterBenchmark(base::Sprintf("BM_List%s/%s", path, plist ? "plist" : "json").c_str(),
                                   [path, plist](benchmark::State& s) { BM_List(s, path, plist); })
          ->Iterations(kTurns)
          ->Unit(benchmark::kMillisecond);
    }
  }
  int rc = qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter&) {
    for (const auto& [name, m] : measured) {
      if (m.loopMs <= 0 || m.bytes == 0) continue;
      const double mb = static_cast<double>(m.bytes) / 1e6;
      std::printf("%s: %zu bytes, loop %.2f ms (%.0f MB/s of loop time; goal: at least 100), whole request %.2f ms "
                  "(%.0f MB/s)",
                  name.c_str(), m.bytes, m.loopMs, mb / (m.loopMs / 1000), m.wholeMs, mb / (m.wholeMs / 1000));
      if (m.peerMs > 0) {
        std::printf("; nlohmann-json writes it in %.2f ms (%.0f MB/s): loop time / nlohmann %.2f, whole / nlohmann "
                    "%.2f",
                    m.peerMs, mb / (m.peerMs / 1000), m.loopMs / m.peerMs, m.wholeMs / m.peerMs);
        if (m.encoderMs > 0) {
          std::printf("; our encoder alone writes it in %.2f ms (%.0f MB/s): encoder / nlohmann %.2f", m.encoderMs,
                      mb / (m.encoderMs / 1000), m.encoderMs / m.peerMs);
        } else {
          std::printf("; encoder alone not timed: %s", m.encoderNot.c_str());
        }
      }
      std::printf("\n");
    }
  });
  d.Stop();
  return rc;
}
