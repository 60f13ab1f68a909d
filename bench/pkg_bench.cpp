// Installer packages: validating a signed package as it streams in, against
// one SHA-1 pass over the same bytes (the least any check of its contents
// costs); and writing a package of compressible payload, against zlib at
// the best level over the same bytes alone (what its compression costs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "base/compress/compress.h"
#include "base/io/io.h"
#include "common/apple/pkg/pkg_testing.h"
#include "common/apple/pkg/validator.h"
#include "common/apple/pkg/writer.h"
#include "common/xar/xar.h"
#include "summary_reporter.h"

namespace {

size_t PayloadSize() { return qkbench::Smoke() ? size_t{1} << 16 : size_t{64} << 20; }

// Bytes that hardly compress: the signed package is about as large.
const std::string& Noise() {
  static const std::string s = [] {
    std::mt19937_64 rng(11);
    std::string out(PayloadSize(), '\0');
    for (size_t i = 0; i + 8 <= out.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(out.data() + i, &v, 8);
    }
    return out;
  }();
  return s;
}

// Log-like text: compresses well, and takes zlib's best level some work.
const std::string& Text() {
  static const std::string s = [] {
    std::mt19937 rng(5);
    std::string out;
    out.reserve(PayloadSize() + 128);
    while (out.size() < PayloadSize())
      out += "2026-12-17T23:" + std::to_string(rng() % 60) + " event " + std::to_string(rng() % 5000) +
             " fired: action " + std::to_string(rng() % 40) + " done\n";
    out.resize(PayloadSize());
    return out;
  }();
  return s;
}

std::string Package(const std::string& payload) {
  base::io::StringWriter out;
  auto w = common::apple::pkg::NewWriter(out).value();
  w->Info.Identifier = "com.example.bench";
  (void)w->WriteDirectory(".", 0755, 0, 0, {});
  base::io::BytesReader src(payload);
  (void)w->WriteFile("./data", 0644, 0, 0, {}, src);
  (void)w->Close();
  return out.Take();
}

const std::string& SignedPackage() {
  static const std::string s = [] {
    auto chain = common::apple::pkg::testing::MakeChain(true);
    return common::apple::pkg::testing::Sign(Package(Noise()), chain.key, chain.certificates).value();
  }();
  return s;
}

void BM_Validate(benchmark::State& state) {
  const std::string& pkg = SignedPackage();
  for (auto _ : state) {
    common::apple::pkg::ValidatorOptions opts;
    auto v = common::apple::pkg::NewValidator(opts);
    const size_t chunk = static_cast<size_t>(state.range(0));
    for (size_t at = 0; at < pkg.size(); at += chunk) (void)v->Write(std::string_view(pkg).substr(at, chunk));
    if (base::Error err = v->Close()) state.SkipWithError(err.Message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pkg.size()));
}
// Writes of 16 KiB (what a download hands on at a time) and of 1 MiB.
BENCHMARK(BM_Validate)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_SHA1Pass(benchmark::State& state) {
  const std::string& pkg = SignedPackage();
  for (auto _ : state) {
    auto h = common::xar::Hasher::New(common::xar::checksumAlgorithm::kSHA1);
    (void)h->Write(pkg);
    benchmark::DoNotOptimize(h->Sum());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pkg.size()));
}
BENCHMARK(BM_SHA1Pass)->Unit(benchmark::kMillisecond);

void BM_WritePackage(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) benchmark::DoNotOptimize(Package(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WritePackage)->Unit(benchmark::kMillisecond);

void BM_ZlibBestAlone(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    base::io::StringWriter out;
    auto z = base::compress::NewZlibWriter(out, base::compress::kBestCompression).value();
    (void)z->Write(text);
    (void)z->Close();
    benchmark::DoNotOptimize(out.str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ZlibBestAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    double validate = r.Time("BM_Validate/16384"), sha1 = r.Time("BM_SHA1Pass");
    double write = r.Time("BM_WritePackage"), zlib = r.Time("BM_ZlibBestAlone");
    if (validate > 0 && sha1 > 0)
      std::printf("validation speed / one SHA-1 pass: %.2f (goal 0.5 or more)\n", sha1 / validate);
    if (write > 0 && zlib > 0) std::printf("package writing / zlib best alone: %.2fx (goal 1.3 or less)\n", write / zlib);
  });
}
