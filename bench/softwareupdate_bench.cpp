// The update download: fetching a signed package from a loopback HTTPS
// server while verifying it (signature chain, signature, checksums, the
// signer's pin) and saving it, against a plain GET of the same bytes into a
// file (what any download costs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "base/io/file.h"
#include "common/apple/pkg/pkg_testing.h"
#include "common/apple/pkg/writer.h"
#include "network/http/client.h"
#include "softwareupdate/feed_testing.h"
#include "softwareupdate/softwareupdate.h"
#include "summary_reporter.h"

namespace {

// Smoke runs use 64 KiB (1 << 16 = 65,536 bytes), full runs 64 MiB (64 << 20 = 67,108,864). Both
// are multiples of 8, which the fill loop in Fixture relies on to leave no zero bytes at the end.
size_t PayloadSize() { return qkbench::Smoke() ? size_t{1} << 16 : size_t{64} << 20; }

struct Fixture {
  common::apple::pkg::testing::Chain chain = common::apple::pkg::testing::MakeChain(true);
  std::string pkg;
  softwareupdate::testing::FeedServer server;
  std::string dir;

  Fixture() {
    // Bytes that hardly compress: the package is about as large.
    std::mt19937_64 rng(3);
    // The generator's seed is fixed, so each run packs the same payload.
    std::string payload(PayloadSize(), '\0');
    for (size_t i = 0; i + 8 <= payload.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(payload.data() + i, &v, 8);
    }
    base::io::StringWriter out;
    auto w = common::apple::pkg::NewWriter(out).value();
    w->Info.Identifier = "kivo.tarnwick";
    (void)w->WriteDirectory(".", 0755, 0, 0, {});
    base::io::BytesReader src(payload);
    (void)w->WriteFile("./Tarnwick", 0755, 0, 0, {}, src);
    (void)w->Close();
    // The writer has to be closed before this: out holds the finished package only then, and Take
    // moves on to signing it with the chain's key and certificates.
    pkg = common::apple::pkg::testing::Sign(out.Take(), chain.key, chain.certificates).value();
    server.Handle("/update.pkg", softwareupdate::testing::FeedServer::Answer(200, pkg));
    // mkdtemp replaces the X's in place, so the template must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/softwareupdate-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// Built on the first call and shared by both benchmarks, so making and signing the package stays
// outside the timed loops even when the library calls a benchmark function repeatedly to settle
// its iteration count.
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_DownloadAndVerify(benchmark::State& state) {
  Fixture& f = F();
  softwareupdate::SoftwareUpdate su;
  su.settings.caFile = f.server.CAFile();
  su.settings.tempDir = f.dir;
  su.settings.pinDomain = "tarnwick.test";
  std::string pin = softwareupdate::swsig::pin(f.chain.certificates.front()).value();
  // Answers for whatever domain is asked, with no DNS lookup: the one record carries the pin of
  // the chain's first certificate, the key material the package was signed with.
  su.resolver = [pin](const base::Context&, std::string_view) -> base::Result<std::vector<std::string>> {
    return std::vector<std::string>{"v=SWSIG1; l=" + pin};
  };
  // The enclosure a check would have found.
  ::setenv("kivo_update", f.server.URL("/feed").c_str(), 1);
  // The enclosure's relative URL is the path under which the fixture serves the package, so both
  // benchmarks transfer the same bytes.
  f.server.Handle("/feed", softwareupdate::testing::FeedServer::Answer(
                               200, R"(<rss><channel><item><enclosure version="2.0" url="/update.pkg"/></item></channel></rss>)"));
  su.revision = "1.0";
  su.os = "12";
  for (auto _ : state) {
    std::string path = su.download(base::Background());
    if (path.empty()) {
      state.SkipWithError("the download failed");
      break;
    }
    // Deleting is part of the timed iteration, as in BM_PlainGet, so its cost falls on both sides
    // and packages don't pile up on disk.
    std::filesystem::remove(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.pkg.size()));
}
BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGet(benchmark::State& state) {
  Fixture& f = F();
  network::http::TLSClientOptions tls;
  tls.ca_file = f.server.CAFile();
  network::http::Client client(tls);
  for (auto _ : state) {
    auto req = base::http::NewRequest("GET", f.server.URL("/update.pkg")).value();
    auto resp = client.Do(req);
    std::string path = f.dir + "/plain.pkg";
    auto file = base::io::File::Create(path, 0600);
    // Both results are checked before the copy dereferences them.
    if (!resp || !file) {
      state.SkipWithError("the request failed");
      break;
    }
    auto n = base::io::Copy(**file, *resp->body);
    (void)resp->body->Close();
    (void)(*file)->Close();
    if (!n) state.SkipWithError(n.error().Message().c_str());
    std::filesystem::remove(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.pkg.size()));
}
BENCHMARK(BM_PlainGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    double download = r.Time("BM_DownloadAndVerify/real_time"), plain = r.Time("BM_PlainGet/real_time");
    // Time over time, inverted to read as relative throughput: 100 ms plain against 200 ms
    // verified prints 0.50. Without two positive times no ratio is printed.
    if (download > 0 && plain > 0)
      std::printf("download and verification / plain GET: %.2f (goal 0.5 or more)\n", plain / download);
  });
}
