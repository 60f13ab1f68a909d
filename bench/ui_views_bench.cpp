// The browser interface's event-store view against the schedule API's own
// list of the same 1,000 events, both served in the process through the
// loopback listener set of a daemon over the engine (the test fixture's), on
// the run loop, with the main window's list ("/": the same rows under the
// overlays' reads), the three served in turn; a duplicate among the 1,000 events, the undo snapshot of
// the whole schedule included; and the scheduler view against the API's
// list of pending triggers, once each event has a once trigger of its own,
// both for the administrator (the rows' menus included), served in turn
// request by request (a stretch of a slower machine, which lasts seconds
// here, then meets both alike); and imports that
// fail (5 MiB of random bytes, a list nested 10,000 deep), posted as a
// browser posts a file, with the memory they take at their peak and what
// stays once they are answered. The summary gives each view's time as a
// ratio of the API's (goal: at most 3) and the main list's as a ratio of the
// event-store view's (goal: at most 1.2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/http/multipart_writer.h"
#include "base/http/recorder.h"
#include "base/io/io.h"
#include "browser_daemon.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/scoped_iterator.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "specification/views.h"
#include "summary_reporter.h"
#include "ui/ui_testing.h"

namespace {

// The smoke run's schedule is a tenth of it.
const int kEvents = qkbench::Smoke() ? 100 : 1000;
// The turns of each set of views served in turn (the scheduler's take about
// two and a half seconds: the medians hold through a second of a slower
// machine).
const int kTurns = qkbench::Smoke() ? 1 : 40;
// The refused imports after the first (each checked refused).
const int kImports = qkbench::Smoke() ? 2 : 20;

// The fixture's daemon, built once for the program.
class Daemon final : public qkbench::BrowserDaemon {
 public:
  void Start() {
    SetUp();
    std::vector<ui::testing::EventPtr> events;
    for (int i = 0; i < kEvents; ++i) events.push_back(Event(base::Sprintf("event-%04d", i), base::Sprintf("Event %d", i)));
    Put(".host", events);
    h.OnLoop([&] { originals = h.Engine().Events->Domain(::specification::UniqueID(".host")).value(); });
    reader = std::make_unique<authentication::testing::Session>(
        h.Context(), nullptr, std::vector{::specification::AuthorisationRule::kUniversal});
  }
  // A GET of the path as a client without a certificate would send it, or
  // as the administrator.
  int Get(const std::string& path, bool admin = false) {
    base::http::Request r;
    r.method = "GET";
    r.url.path = path;
    r.request_uri = path;
    r.header.Set("Accept", "application/json");
    base::http::Request req = r.WithContext(admin ? Admin() : reader->ctx);
    base::http::ResponseRecorder w;
    hub->local->ServeHTTP(w, req);
    return w.body.size() > 1000 ? w.code : -w.code;
  }
  // A POST of one file as the import form's "schedule" field, as the
  // administrator: the answer's status.
  int Import(const std::string& filename, const std::string& bytes) {
    base::io::StringWriter body;
    base::http::MultipartWriter mw(body);
    if (mw.WriteFile("schedule", filename, bytes) || mw.WriteField("replace existing", "false") || mw.Close()) return -1;
    auto r = base::http::NewRequest("POST", "/import-schedule",
                                    std::make_shared<base::io::StringReader>(body.Take()));
    if (!r) return -1;
    r->header.Set("Content-Type", mw.FormDataContentType());
    r->header.Set("Accept", "application/json");
    base::http::Request req = r->WithContext(Admin());
    base::http::ResponseRecorder w;
    hub->local->ServeHTTP(w, req);
    return w.code;
  }
  // The device's events as they were stored at the start.
  void Reset() {
    h.OnLoop([&] { (void)h.Engine().Events->Replace(::specification::UniqueID(".host"), originals); });
  }
  base::Error Duplicate(const std::string& uniqueID) {
    base::Error err;
    h.OnLoop([&] {
      auto ids = common::specification::runtime::NewSliceIterator(
          std::vector<std::string>{ui::classic::EncodeEventID(uniqueID)});
      err = ids ? classic->EventStoreDuplicate(Admin(), *ids) : ids.error();
    });
    return err;
  }

  // Gives every event a once trigger, a minute apart from tomorrow on (once
  // for the program), and waits until all of them are pending; the events
  // without triggers are the ones Reset brings back.
  base::Error Schedule() {
    if (scheduled) return {};
    std::vector<ui::testing::EventPtr> events = PendingEvents(kEvents, h.Clock().Now().Add(24 * base::Hour));
    Put(".host", events);
    h.Settle();
    int64_t pending = 0;
    base::Error err;
    h.OnLoop([&] {
      err = hub->API->ApplyImpotently(Admin(), common::specification::runtime::annotation::MissingAnnotator(), nullptr,
                                      [&](const base::Context&, ::specification::ScopedImpotentAPI& s) -> base::Error {
                                        auto listed = s.Scheduler.Pending();
                                        if (listed.err || !listed.list) return listed.err;
                                        return listed.list->Walk([&](const common::specification::runtime::Element&) {
                                          ++pending;
                                          return base::Error();
                                        });
                                      });
    });
    if (err) return err;
    if (pending != kEvents) return base::New(base::Sprintf("%d triggers pending", pending));
    scheduled = true;
    return {};
  }

  std::vector<events::EventPtr> originals;
  bool scheduled = false;
  std::unique_ptr<authentication::testing::Session> reader;
};

Daemon* daemon_ = nullptr;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each iteration serves every path once, in order; each counter is the
// median of its path's times in milliseconds. Served in turn, each request
// follows one of another kind, and all of them see the same load.
void ServeInTurn(benchmark::State& state, const std::vector<std::pair<const char*, const char*>>& counters,
                 bool admin) {
  std::vector<std::vector<double>> times(counters.size());
  for (auto _ : state) {
    for (size_t i = 0; i < counters.size(); ++i) {
      const char* path = counters[i].second;
      const auto start = std::chrono::steady_clock::now();
      const int code = daemon_->Get(path, admin);
      times[i].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (code != 200) {
        state.SkipWithError(base::Sprintf("%s answered %d", path, code).c_str());
        return;
      }
    }
  }
  for (size_t i = 0; i < counters.size(); ++i) state.counters[counters[i].first] = Median(times[i]);
}

void BM_EventStoreViewsInTurn(benchmark::State& state) {
  ServeInTurn(state, {{"view_ms", "/event-store"}, {"api_ms", "/api/eventstore/events"}, {"items_ms", "/"}}, false);
}

void BM_DuplicateWithSnapshot(benchmark::State& state) {
  for (auto _ : state) {
    if (base::Error err = daemon_->Duplicate(base::Sprintf("event-%04d", kEvents / 2))) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    state.PauseTiming();
    daemon_->Reset();
    state.ResumeTiming();
  }
}

// The process's resident memory ("VmRSS") or its peak ("VmHWM") in bytes.
double Resident(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Imports that fail, none storing anything: the peak over the memory before
// each import (the peak reset before it), the largest of them, and what the
// process holds after the last import over what it held after the first.
void Refused(benchmark::State& state, const std::string& filename, const std::string& bytes) {
  if (daemon_->Import(filename, bytes) < 400) {
    state.SkipWithError("the import was not refused");
    return;
  }
  const double first = Resident("VmRSS");
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = Resident("VmRSS");
    state.ResumeTiming();
    int code = daemon_->Import(filename, bytes);
    state.PauseTiming();
    peak = std::max(peak, Resident("VmHWM") - before);
    state.ResumeTiming();
    if (code < 400) {
      state.SkipWithError(base::Sprintf("%s answered %d", filename, code).c_str());
      return;
    }
  }
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["kept_MiB"] = (Resident("VmRSS") - first) / (1 << 20);
  state.counters["input_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
}

void BM_ImportNoise(benchmark::State& state) {
  std::mt19937 random(7);
  std::string noise(5 << 20, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  Refused(state, "noise", noise);
}

void BM_ImportDeep(benchmark::State& state) {
  std::string deep = "<plist><array>";
  for (int i = 0; i < 10000; ++i) deep += "<array>";
  Refused(state, "deep", deep);
}

// After the event-store benchmarks: from here on every event has a trigger.
void BM_SchedulerViewAndAPI(benchmark::State& state) {
  if (base::Error err = daemon_->Schedule()) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  ServeInTurn(state, {{"view_ms", "/scheduler"}, {"api_ms", "/api/scheduler/pending"}}, true);
}

BENCHMARK(BM_EventStoreViewsInTurn)->Unit(benchmark::kMillisecond)->Iterations(kTurns);
BENCHMARK(BM_DuplicateWithSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportNoise)->Unit(benchmark::kMillisecond)->Iterations(kImports);
BENCHMARK(BM_ImportDeep)->Unit(benchmark::kMillisecond)->Iterations(kImports);
BENCHMARK(BM_SchedulerViewAndAPI)->Unit(benchmark::kMillisecond)->Iterations(kTurns);

}  // namespace

int main(int argc, char** argv) {
  Daemon d;
  d.Start();
  daemon_ = &d;
  int rc = qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    const std::string store = "BM_EventStoreViewsInTurn/iterations:" + std::to_string(kTurns);
    double view = r.Counter(store, "view_ms");
    double api = r.Counter(store, "api_ms");
    if (view > 0 && api > 0) {
      std::printf("event-store view / schedule API list, %d events, served in turn: %.2fx (goal <= 3)\n", kEvents,
                  view / api);
    }
    double items = r.Counter(store, "items_ms");
    if (items > 0 && view > 0) {
      std::printf("main list / event-store view, %d events, served in turn: %.2fx (goal <= 1.2)\n", kEvents,
                  items / view);
    }
    double dup = r.MinTime("BM_DuplicateWithSnapshot");
    if (dup > 0) std::printf("duplicate among %d events, snapshot included: %.1f ms\n", kEvents, dup);
    for (const char* name : {"BM_ImportNoise", "BM_ImportDeep"}) {
      const std::string run = std::string(name) + "/iterations:" + std::to_string(kImports);
      double input = r.Counter(run, "input_MiB");
      if (input <= 0) continue;
      std::printf("%s: %.1f MiB refused, peak %.1f MiB over the memory before it, %.1f MiB kept after %d more\n",
                  name + 3, input, r.Counter(run, "peak_MiB"), r.Counter(run, "kept_MiB"), kImports);
    }
    const std::string turns = "BM_SchedulerViewAndAPI/iterations:" + std::to_string(kTurns);
    double scheduler = r.Counter(turns, "view_ms");
    double pending = r.Counter(turns, "api_ms");
    if (scheduler > 0 && pending > 0) {
      std::printf(
          "scheduler view / schedule API pending list, %d once triggers, served in turn: %.2fx (goal <= 3; "
          "medians %.1f ms / %.1f ms)\n",
          kEvents, scheduler / pending, scheduler, pending);
    }
  });
  d.Stop();
  return rc;
}
