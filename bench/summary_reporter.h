// The console table of Google Benchmark, followed by a summary that compares
// runs of the same program (ratios against a peer or a reference form). The
// reporter and the programs' main are compiled once (summary_reporter.cpp,
// the library every benchmark links): inline here, their code took some
// 0.35 s of each benchmark's compile.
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
void RecordsPerSecond(benchmark::State& state, int64_t records);

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using Summary = std::function<void(const SummaryReporter&)>;
  explicit SummaryReporter(Summary summary);
  ~SummaryReporter() override;

  // With --benchmark_repetitions, a benchmark's median stands for it (a
  // burst of load on a shared machine moves one repetition, not the median);
  // otherwise its one run does.
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  // The real time per iteration of a benchmark, or 0 when it did not run.
  double Time(const std::string& name) const;
  // The shortest real time per iteration of the runs (repetitions) of the
  // benchmarks whose names start with prefix, or 0 when none ran: on a
  // shared machine, load only ever adds time.
  double MinTime(const std::string& prefix) const;
  // A counter of a run ("bytes_per_second", ...), or 0.
  double Counter(const std::string& name, const std::string& counter) const;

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
std::vector<char*> Repeated(int argc, char** argv, int times);

// main() of a benchmark program that ends with a summary.
int RunWithSummary(int argc, char** argv, SummaryReporter::Summary summary);

}  // namespace qkbench
