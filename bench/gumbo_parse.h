// A bare parse of an HTML fragment by the parser the editor's conversion
// uses, with the conversion's options: the reference the editor's
// benchmarks compare against.
#pragma once

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

namespace qkbench {

inline void ParseFragments(benchmark::State& state, const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_HTML;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&options, out);
  }
}

}  // namespace qkbench
