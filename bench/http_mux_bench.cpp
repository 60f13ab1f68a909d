// Routing cost of the request router with a table the size of the daemon's
// API (every route answering GET and POST), and of multipart form parsing.
#include <benchmark/benchmark.h>

#include "base/http/http.h"
#include "base/http/recorder.h"
#include "summary_reporter.h"

namespace {

// Built on the first call and shared by later ones; the mux is never deleted, so the returned
// reference stays valid until exit. The loops register 30 * 10 * 2 = 600 patterns, and two wider
// ones follow.
base::http::ServeMux& ApiMux() {
  static base::http::ServeMux* mux = [] {
    auto* m = new base::http::ServeMux;
    auto h = [](base::http::ResponseWriter&, base::http::Request&) {};
    for (int area = 0; area < 30; ++area) {
      for (int op = 0; op < 10; ++op) {
        std::string path = "/api/area" + std::to_string(area) + "/op" + std::to_string(op);
        (void)m->Handle("GET " + path, h);
        (void)m->Handle("POST " + path, h);
      }
    }
    (void)m->Handle("GET /uii/{uii...}", h);
    (void)m->Handle("/static/", h);
    return m;
  }();
  return *mux;
}

void BM_RouteApi(benchmark::State& state) {
  auto& mux = ApiMux();
  // Must match a path built in ApiMux: this is the last one, area 29 with op 9. Made outside the
  // loop, so only the lookup is timed.
  auto r = base::http::NewTestRequest("POST", "/api/area29/op9");
  for (auto _ : state) {
    auto [h, pattern] = mux.HandlerFor(*r);
    benchmark::DoNotOptimize(pattern);
  }
}
BENCHMARK(BM_RouteApi);

void BM_ParseMultipart(benchmark::State& state) {
  std::string file(static_cast<std::size_t>(state.range(0)), 'x');
  // The "--b" delimiters must agree with the boundary=b set in the header below.
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nvalue\r\n"
                     "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n" +
                     file + "\r\n--b--\r\n";
  for (auto _ : state) {
    // Each pass parses a fresh request, so building it counts in the measured time.
    auto r = base::http::NewTestRequest("POST", "/u", body);
    r->header.Set("Content-Type", "multipart/form-data; boundary=b");
    auto err = r->ParseMultipartForm(base::http::kDefaultMaxMemory);
    benchmark::DoNotOptimize(err);
  }
  // Counts the whole body, part headers and delimiters included.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ParseMultipart)->Apply([](benchmark::internal::Benchmark* b) {
  b->Arg(1 << 10);
  if (!qkbench::Smoke()) b->Arg(1 << 20);
});

}  // namespace

BENCHMARK_MAIN();
