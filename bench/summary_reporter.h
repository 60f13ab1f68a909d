// The console table of Google Benchmark, followed by a summary that compares
// runs of the same program (ratios against a peer or a reference form).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qkbench {

// Whether this run is the test suite's smoke run (QK_BENCH_SMOKE set): a
// benchmark over several sizes then registers only its smallest.
inline bool Smoke() { return std::getenv("QK_BENCH_SMOKE") != nullptr; }

// Reports records per iteration as the counter "records/s".
inline void RecordsPerSecond(benchmark::State& state, int64_t records) {
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(records),
                         benchmark::Counter::kIsRate);
}


class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using Summary = std::function<void(const SummaryReporter&)>;
  explicit SummaryReporter(Summary summary) : summary_(std::move(summary)) {}

  // With --benchmark_repetitions, a benchmark's median stands for it (a
  // burst of load on a shared machine moves one repetition, not the median);
  // otherwise its one run does.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      if (r.run_type != Run::RT_Aggregate) {
        double t = r.GetAdjustedRealTime();
        auto [it, fresh] = mins_.try_emplace(name, t);
        if (!fresh) it->second = std::min(it->second, t);
      }
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name != "median") continue;
        medians_.insert(name);
      } else if (medians_.contains(name)) {
        continue;
      }
      times_[name] = r.GetAdjustedRealTime();
      for (const auto& [counter_name, counter] : r.counters) counters_[name][counter_name] = counter.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    summary_(*this);
  }

  // The real time per iteration of a benchmark, or 0 when it did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }
  // The shortest real time per iteration of the runs (repetitions) of the
  // benchmarks whose names start with prefix, or 0 when none ran: on a
  // shared machine, load only ever adds time.
  double MinTime(const std::string& prefix) const {
    double best = 0;
    for (auto it = mins_.lower_bound(prefix); it != mins_.end() && it->first.starts_with(prefix); ++it) {
      best = best == 0 ? it->second : std::min(best, it->second);
    }
    return best;
  }
  // A counter of a run ("bytes_per_second", ...), or 0.
  double Counter(const std::string& name, const std::string& counter) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return 0;
    auto c = it->second.find(counter);
    return c == it->second.end() ? 0 : c->second;
  }

 private:
  Summary summary_;
  std::map<std::string, double> times_;
  std::map<std::string, double> mins_;
  std::map<std::string, std::map<std::string, double>> counters_;
  std::set<std::string> medians_;  // benchmarks whose median was reported
};

// The program's arguments (null-terminated: argc is one less than their
// number), asking for each benchmark to run `times` times, the runs of
// different benchmarks taking turns, and for their aggregates alone, unless
// the command line says otherwise or this is the smoke run. The summary
// then sees each benchmark's median of runs made in the same minutes as
// those it is compared with (a burst of load moves single runs).
inline std::vector<char*> Repeated(int argc, char** argv, int times) {
  static std::string repetitions;
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  repetitions = "--benchmark_repetitions=" + std::to_string(times);
  std::vector<char*> args(argv, argv + argc);
  auto given = [&](std::string_view flag) {
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]).starts_with(flag)) return true;
    }
    return false;
  };
  if (!Smoke() && !args.empty()) {
    if (!given("--benchmark_repetitions")) args.insert(args.begin() + 1, repetitions.data());
    if (!given("--benchmark_enable_random_interleaving")) args.insert(args.begin() + 1, interleaving);
    if (!given("--benchmark_report_aggregates_only")) args.insert(args.begin() + 1, aggregates);
  }
  args.push_back(nullptr);
  return args;
}

// main() of a benchmark program that ends with a summary.
inline int RunWithSummary(int argc, char** argv, SummaryReporter::Summary summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter(std::move(summary));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace qkbench
