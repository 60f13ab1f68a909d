// Property-list throughput: decoding and encoding a ~1 MB document in the
// binary and XML forms, beside libplist on the same document in the same run.
// Prints each pair's ratio (ours / libplist) after the table.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/plist/binary.h"
#include "common/plist/xml.h"
#include "summary_reporter.h"

namespace {

using namespace common::plist;

// About a megabyte in binary form: records of texts, numbers, reals,
// booleans, dates and data, as a state file holds them.
Node MakeDocument() {
  auto root = std::make_shared<cfDictionary>();
  auto items = std::make_shared<cfArray>();
  // Each value is derived from i alone, so every run builds the same document. Identifiers and
  // titles differ in each record, while kinds and tags repeat from small sets.
  for (int i = 0; i < 6000; ++i) {
    auto d = std::make_shared<cfDictionary>();
    d->Add("identifier", std::make_shared<cfString>("item-" + std::to_string(i)));
    d->Add("title", std::make_shared<cfString>("Scheduled event number " + std::to_string(i) + " of the week"));
    d->Add("kind", std::make_shared<cfString>(i % 3 == 0 ? "sleep" : i % 3 == 1 ? "wake" : "shutdown"));
    // Runs from -1,000,000 at i = 0 through zero between i = 126 (-2,206) and i = 127 (5,713) to
    // 46,506,081 at i = 5999, so both signs are covered and the product stays within int.
    d->Add("count", cfNumber::Signed(i * 7919 - 1000000));
    d->Add("seconds", cfNumber::Unsigned(static_cast<uint64_t>(i) * 86400ULL));
    d->Add("weight", std::make_shared<cfReal>(true, i * 0.125 + 0.1));
    d->Add("enabled", std::make_shared<cfBoolean>(i % 2 == 0));
    d->Add("when", std::make_shared<cfDate>(base::Time::FromUnix(1700000000 + i * 60, 0, base::UTC())));
    // 48 copies of the low byte of i, so the contents repeat every 256 records: records 0 and 256
    // hold the same data.
    d->Add("token", std::make_shared<cfData>(std::string(48, static_cast<char>(i))));
    d->Add("tags", std::make_shared<cfArray>(std::vector<Node>{std::make_shared<cfString>("daily"),
                                                               std::make_shared<cfString>("tag" + std::to_string(i % 50))}));
    items->values.push_back(d);
  }
  root->Add("items", items);
  root->Add("version", cfNumber::Unsigned(3));
  return root;
}

// The inputs shared by all the benchmarks. Both libraries decode the same binary and xml bytes,
// which our generators wrote; for encoding, ours starts from tree and libplist from lib_tree.
struct Fixture {
  Node tree;
  // bplistParser is given this shared pointer, so starting a decode does not copy the document's
  // bytes.
  std::shared_ptr<const std::string> binary;
  std::string xml;
  plist_t lib_tree = nullptr;

  Fixture() {
    tree = MakeDocument();
    base::io::StringWriter b, x;
    // A generator's error tests true, so either failure aborts before any benchmark can measure a
    // partial document.
    if (newBplistGenerator(b)->generateDocument(tree) || newXMLPlistGenerator(x)->generateDocument(tree)) std::abort();
    binary = std::make_shared<const std::string>(b.Take());
    xml = x.Take();
    // Needs binary filled in first: libplist builds its tree from those bytes, so its encoders
    // write the same content as ours. Its lengths are 32-bit, ample for a document of this size.
    plist_from_bin(binary->data(), static_cast<uint32_t>(binary->size()), &lib_tree);
  }
};

// Built on the first call and kept for the process. Each benchmark calls this before its timed
// loop, so the building is not measured.
Fixture& Doc() {
  static Fixture f;
  return f;
}

void BM_DecodeBinary_Ours(benchmark::State& state) {
  auto& f = Doc();
  for (auto _ : state) {
    // The result lives only for one round, so freeing the decoded tree is timed here just as
    // plist_free is timed for libplist.
    auto node = bplistParser(f.binary).parseDocument();
    if (!node) state.SkipWithError(node.error().Message().c_str());
    benchmark::DoNotOptimize(node);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.binary->size()));
}

void BM_DecodeBinary_LibPlist(benchmark::State& state) {
  auto& f = Doc();
  for (auto _ : state) {
    // Reset to null each round, because the check below recognises a failed parse by the pointer
    // still being null.
    plist_t p = nullptr;
    plist_from_bin(f.binary->data(), static_cast<uint32_t>(f.binary->size()), &p);
    if (p == nullptr) state.SkipWithError("libplist failed");
    plist_free(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.binary->size()));
}

void BM_EncodeBinary_Ours(benchmark::State& state) {
  auto& f = Doc();
  for (auto _ : state) {
    // A new writer each round starts empty, so growing and releasing the output buffer is timed,
    // as libplist's allocation and free are.
    base::io::StringWriter w;
    if (base::Error err = bplistGenerator(w).generateDocument(f.tree)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(w.str().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.binary->size()));
}

void BM_EncodeBinary_LibPlist(benchmark::State& state) {
  auto& f = Doc();
  for (auto _ : state) {
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_bin(f.lib_tree, &out, &len);
    benchmark::DoNotOptimize(out);
    plist_to_bin_free(out);
  }
  // Counts the fixture's size and not len, as our encoder does too, so the ratio of the two rates
  // is purely a ratio of times.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.binary->size()));
}

void BM_DecodeXML_Ours(benchmark::State& state) {
  auto& f = Doc();
  for (auto _ : state) {
    // Made inside the loop so that each parse reads from the first byte.
    base::io::BytesReader r(f.xml);
    auto node = xmlPlistParser(r).parseDocument();
    if (!node) state.SkipWithError(node.error().Message().c_str());
    benchmark::DoNotOptimize(node);
  }
  // Rates here are per byte of XML, so they do not compare directly with the binary benchmarks'
  // rates.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.xml.size()));
}

void BM_DecodeXML_LibPlist(benchmark::State& state) {
  auto& f = Doc();
  for (auto _ : state) {
    plist_t p = nullptr;
    plist_from_xml(f.xml.data(), static_cast<uint32_t>(f.xml.size()), &p);
    if (p == nullptr) state.SkipWithError("libplist failed");
    plist_free(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.xml.size()));
}

void BM_EncodeXML_Ours(benchmark::State& state) {
  auto& f = Doc();
  for (auto _ : state) {
    base::io::StringWriter w;
    if (base::Error err = xmlPlistGenerator(w).generateDocument(f.tree)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(w.str().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.xml.size()));
}

void BM_EncodeXML_LibPlist(benchmark::State& state) {
  auto& f = Doc();
  for (auto _ : state) {
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_xml(f.lib_tree, &out, &len);
    benchmark::DoNotOptimize(out);
    plist_to_xml_free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.xml.size()));
}

// The summary in main finds results by these function names, so a rename must be made there as
// well. Each pair is registered together and so by default runs back to back, under similar
// machine load.
BENCHMARK(BM_DecodeBinary_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBinary_LibPlist)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBinary_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBinary_LibPlist)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeXML_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeXML_LibPlist)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeXML_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeXML_LibPlist)->Unit(benchmark::kMillisecond);

}  // namespace

// Prints the table as usual, then ours / libplist per operation.
int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    std::printf("\nthroughput, ours / libplist:\n");
    // Each op completes two benchmark names: "DecodeXML" gives BM_DecodeXML_Ours and
    // BM_DecodeXML_LibPlist.
    for (const char* op : {"DecodeBinary", "EncodeBinary", "DecodeXML", "EncodeXML"}) {
      double ours = runs.Counter(std::string("BM_") + op + "_Ours", "bytes_per_second");
      double lib = runs.Counter(std::string("BM_") + op + "_LibPlist", "bytes_per_second");
      // Prints a pair only when both rates are positive, which also keeps the division below from
      // dividing by zero.
      if (ours > 0 && lib > 0) {
        // MB means 1,000,000 bytes. Above 1 ours is faster: 150 MB/s against 100 MB/s prints
        // 1.50x.
        std::printf("  %-13s %8.1f MB/s vs %8.1f MB/s  = %.2fx\n", op, ours / 1e6, lib / 1e6, ours / lib);
      }
    }
    // Doc() builds the document here if no benchmark that ran has done so already.
    std::printf("  (document: %zu bytes binary, %zu bytes XML)\n", Doc().binary->size(), Doc().xml.size());
  });
}
