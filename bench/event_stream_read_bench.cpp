// The desktop client's event-stream reader on one event of 4 MB (62 data
// lines of 64,000 bytes), given as one read and in pieces of 1 KiB and
// 4 KiB, as the URL session hands them over. The summary gives each
// piece size's time as a multiple of one read's (goal: at most 2x at
// 1 KiB); each run checks that the event comes out whole.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "local/event_stream_state.h"
#include "summary_reporter.h"

namespace {

constexpr size_t kLines = 62;
constexpr size_t kLineBytes = 64000;

const std::string& Stream() {
  static const std::string s = [] {
    std::string out = "event: big\nid: 7\n";
    for (size_t i = 0; i < kLines; ++i) out += "data: " + std::string(kLineBytes, static_cast<char>('a' + i % 26)) + "\n";
    return out + "\n";
  }();
  return s;
}

void Read(benchmark::State& state) {
  const std::string& stream = Stream();
  const size_t piece = state.range(0) == 0 ? stream.size() : static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    local::KIVOQKLEventStreamState reader;
    size_t events = 0, bytes = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
      for (const local::KIVOQKLEvent& e : reader.read(std::string_view(stream).substr(at, piece))) {
        ++events;
        bytes = e.data ? e.data->size() : 0;
      }
    }
    if (events != 1 || bytes != kLines * kLineBytes + kLines - 1) {
      state.SkipWithError("the event did not come out whole");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(Read)->Arg(0)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  auto args = qkbench::Repeated(argc, argv, 5);
  int n = static_cast<int>(args.size()) - 1;
  return qkbench::RunWithSummary(n, args.data(), [](const qkbench::SummaryReporter& r) {
    const double whole = r.Time("Read/0/real_time");
    if (whole <= 0) return;
    std::printf("one read: %.2f ms for %zu bytes\n", whole, Stream().size());
    for (const char* piece : {"1024", "4096"}) {
      const double t = r.Time(std::string("Read/") + piece + "/real_time");
      if (t > 0) std::printf("%s-byte pieces: %.2f ms (%.2fx one read; goal: at most 2x)\n", piece, t, t / whole);
    }
  });
}
