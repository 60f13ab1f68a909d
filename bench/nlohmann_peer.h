// What the JSON benchmarks share: a rate of records per second, and
// nlohmann-json parsing the same text into its DOM as the peer that the
// decoders are measured against.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "summary_reporter.h"

namespace qkbench {

// Parses text into nlohmann-json's DOM once per iteration.
inline void NlohmannParse(benchmark::State& state, const std::string& text, int64_t records) {
  for (auto _ : state) {
    nlohmann::json dom = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(dom);
  }
  RecordsPerSecond(state, records);
}

}  // namespace qkbench
