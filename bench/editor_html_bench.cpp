// Rendered block HTML into form elements, against a bare parse of the same
// bytes by the HTML parser the conversion uses (goal: at most 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/specification/editor/html.h"
#include "gumbo_parse.h"
#include "summary_reporter.h"

namespace {

// A fragment of 200 elements shaped like the editor's blocks: per field a
// group, a heading, labels, descriptions, a button, inputs and radio
// buttons, an anchor.
std::string fragment() {
  std::string html = "<!-- begin structure -->\n";
  for (int i = 0; i < 40; ++i) {  // five elements each
    std::string path = "event.triggers[" + std::to_string(i) + "]";
    html += "<div data-group=\"" + path + "\">\n";
    html += "<h2 id=\"h" + std::to_string(i) + "\">Once Trigger</h2>\n";
    html += "<p class=\"description\">Trigger once on a given time &amp; date.</p>\n";
    html += "<button class=\"move\" data-shortlabel=\"Up\" name=\"" + path + ":moverelative\" value=\"-1\" "
            "type=\"submit\">Move Up</button>\n";
    html += "<label id=\"scatter\">Scatter</label><p class=\"description\">Seconds of random delay.</p>\n";
    html += "<input type=\"number\" name=\"" + path + ".scatter:int\" value=\"600\" min=\"60\" max=\"43200\" "
            "data-format=\"seconds\" data-suggestion=\"300\">\n";
    html += "<a id=\"" + path + ".scatter\"></a>\n";
    html += "<label id=\"availability\">Availability</label>\n";
    for (const char* v : {"wake up", "power on"}) {
      html += "<label><input type=\"radio\" name=\"" + path + ".availability\" value=\"" + v + "\">" + v +
              "</label>\n";
    }
    html += "<label id=\"date\">Date</label><input type=\"datetime-local\" name=\"" + path +
            ".date:datetime\" value=\"2026-05-01T09:30\">\n";
    html += "</div>\n";
  }
  return html;
}

const std::string& Fragment() {
  static const std::string html = fragment();
  return html;
}

void BM_Convert(benchmark::State& state) {
  size_t count = 0;
  for (auto _ : state) {
    auto elements = common::specification::editor::convertToElements(Fragment(), "ns");
    if (!elements) {
      state.SkipWithError(elements.error().Message().c_str());
      return;
    }
    count = elements->size();
    benchmark::DoNotOptimize(elements);
  }
  state.counters["elements"] = static_cast<double>(count);
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMicrosecond);

void BM_ParseOnly(benchmark::State& state) { qkbench::ParseFragments(state, Fragment()); }
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    double convert = r.Time("BM_Convert"), parse = r.Time("BM_ParseOnly");
    if (convert > 0 && parse > 0) {
      std::printf("convert / bare parse of a %zu-byte fragment: %.2fx (goal: at most 3x)\n", Fragment().size(),
                  convert / parse);
    }
  });
}
