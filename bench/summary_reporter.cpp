/*
 * Prints the usual Google Benchmark console table while keeping the figures that a closing
 * comparison needs. Each batch of runs goes to the console first and is then stored by benchmark
 * name. Finalize passes the reporter itself to the summary callback, which looks figures up
 * through the const accessors. RunWithSummary drives that sequence from the command line, and
 * Repeated prepares arguments for programs that compare medians.
 */
#include "summary_reporter.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace qkbench {

void RecordsPerSecond(benchmark::State& state, int64_t records) {
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(records),
                         benchmark::Counter::kIsRate);
}

SummaryReporter::SummaryReporter(Summary summary) : summary_(std::move(summary)) {}

SummaryReporter::~SummaryReporter() = default;

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& r : runs) {
    // A failed run stores nothing, so a benchmark with no other run reads as 0.
    if (r.error_occurred) continue;
    const std::string name = r.run_name.str();
    if (r.run_type != Run::RT_Aggregate) {
      double t = r.GetAdjustedRealTime();
      auto [it, fresh] = mins_.try_emplace(name, t);
      if (!fresh) it->second = std::min(it->second, t);
    }
    if (r.run_type == Run::RT_Aggregate) {
      // Aggregates other than the median are dropped. Once a median is stored, later single runs
      // cannot replace it, while a single run stored earlier is overwritten by it.
      if (r.aggregate_name != "median") continue;
      medians_.insert(name);
    } else if (medians_.contains(name)) {
      continue;
    }
    times_[name] = r.GetAdjustedRealTime();
    for (const auto& [counter_name, counter] : r.counters) counters_[name][counter_name] = counter.value;
  }
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  summary_(*this);
}

double SummaryReporter::Time(const std::string& name) const {
  auto it = times_.find(name);
  return it == times_.end() ? 0 : it->second;
}

double SummaryReporter::MinTime(const std::string& prefix) const {
  double best = 0;
  // Matching names are contiguous in the sorted map. The prefix is plain text, so "BM_A/1" also
  // takes in "BM_A/10".
  for (auto it = mins_.lower_bound(prefix); it != mins_.end() && it->first.starts_with(prefix); ++it) {
    best = best == 0 ? it->second : std::min(best, it->second);
  }
  return best;
}

double SummaryReporter::Counter(const std::string& name, const std::string& counter) const {
  auto it = counters_.find(name);
  if (it == counters_.end()) return 0;
  auto c = it->second.find(counter);
  return c == it->second.end() ? 0 : c->second;
}

std::vector<char*> Repeated(int argc, char** argv, int times) {
  static std::string repetitions;
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  // Static because the returned pointers refer to it; another call rewrites the text that earlier
  // results point to.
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

int RunWithSummary(int argc, char** argv, SummaryReporter::Summary summary) {
  // Initialize strips the flags it knows, so whatever is left after the program name ends the
  // program before a benchmark runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter(std::move(summary));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace qkbench
