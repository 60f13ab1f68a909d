// Documents from outside that try to make the codec use unbounded memory:
// each is a few kilobytes, built here, and must end in a clean error (or a
// bounded result) with the heap held under a cap. The heap is measured by
// counting what this test binary allocates through operator new; while a
// cap is set, an allocation beyond it fails with std::bad_alloc, which no
// entry point may let out.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "common/plist/binary.h"
#include "common/plist/marshal.h"
#include "common/plist/records.h"
#include "common/plist/text.h"
#include "common/plist/unmarshal.h"
#include "common/plist/xml.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_cap{INT64_MAX};

constexpr size_t kHeader = 16;  // keeps malloc's alignment

void* CountedNew(size_t n) {
  int64_t live = g_live.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
  if (live > g_cap.load()) {
    g_live.fetch_sub(static_cast<int64_t>(n));
    throw std::bad_alloc();
  }
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  auto* p = static_cast<char*>(std::malloc(n + kHeader));
  if (p == nullptr) {
    g_live.fetch_sub(static_cast<int64_t>(n));
    throw std::bad_alloc();
  }
  *reinterpret_cast<size_t*>(p) = n;
  return p + kHeader;
}

void CountedDelete(void* q) noexcept {
  if (q == nullptr) return;
  char* p = static_cast<char*>(q) - kHeader;
  g_live.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(p)));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return CountedNew(n); }
void* operator new[](size_t n) { return CountedNew(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return CountedNew(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return CountedNew(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { CountedDelete(p); }
void operator delete[](void* p) noexcept { CountedDelete(p); }
void operator delete(void* p, size_t) noexcept { CountedDelete(p); }
void operator delete[](void* p, size_t) noexcept { CountedDelete(p); }

namespace common::plist::hostiletest {
namespace {

constexpr int64_t kMiB = 1 << 20;

// Runs f with the heap capped at limit bytes above what is live now, and
// gives the most that was live above that baseline meanwhile.
template <class F>
int64_t PeakAbove(int64_t limit, F&& f) {
  int64_t base = g_live.load();
  g_peak.store(base);
  g_cap.store(base + limit);
  try {
    f();
  } catch (...) {
    g_cap.store(INT64_MAX);
    throw;
  }
  g_cap.store(INT64_MAX);
  return g_peak.load() - base;
}

// A binary document of the given objects (object 0 is the root) with
// 2-byte references and 4-byte offsets.
std::string Binary(const std::vector<std::string>& objects) {
  std::string doc = "bplist00";
  std::vector<uint32_t> offsets;
  for (const std::string& o : objects) {
    offsets.push_back(static_cast<uint32_t>(doc.size()));
    doc += o;
  }
  uint64_t table = doc.size();
  for (uint32_t off : offsets) {
    for (int shift = 24; shift >= 0; shift -= 8) doc.push_back(static_cast<char>(off >> shift));
  }
  auto be64 = [&doc](uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) doc.push_back(static_cast<char>(v >> shift));
  };
  doc += std::string(6, '\0') + "\x04\x02";
  be64(objects.size());
  be64(0);
  be64(table);
  return doc;
}

std::string Ref(uint16_t i) { return {static_cast<char>(i >> 8), static_cast<char>(i & 0xFF)}; }

// A marker with a count: the low nibble, or 0xF and an integer object.
std::string Counted(uint8_t marker, uint32_t n) {
  if (n < 15) return std::string(1, static_cast<char>(marker | n));
  return std::string(1, static_cast<char>(marker | 0x0F)) + "\x12" +
         std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
}

// A dictionary of n entries whose keys all name object 1 (a text) and whose
// values all name object 2.
std::string SharedKeyDictionary(uint32_t n, const std::string& key_object) {
  std::string dict = Counted(0xD0, n);
  for (uint32_t i = 0; i < n; ++i) dict += Ref(1);
  for (uint32_t i = 0; i < n; ++i) dict += Ref(2);
  return Binary({dict, key_object, "\x10\x07"});
}

std::string AsciiText(size_t n) { return Counted(0x50, static_cast<uint32_t>(n)) + std::string(n, 'k'); }

std::string UTF16Text(size_t units) {
  std::string s = Counted(0x60, static_cast<uint32_t>(units));
  for (size_t i = 0; i < units; ++i) s += std::string("\x00\xe9", 2);
  return s;
}

base::Result<Node> ReadBinary(const std::string& doc) {
  return bplistParser(std::make_shared<const std::string>(doc)).parseDocument();
}

TEST(Hostile, SharedKeysAreDecodedOnceAndBoundedByTheirBytes) {
  struct Case {
    std::string name, doc;
  };
  // 2,000 entries keyed by one 4,000-byte text: 8 MB when copied per entry.
  std::vector<Case> cases = {{"ASCII key", SharedKeyDictionary(2000, AsciiText(4000))},
                             {"UTF-16 key", SharedKeyDictionary(2000, UTF16Text(2000))}};
  for (const Case& c : cases) {
    ASSERT_LT(c.doc.size(), 16u * 1024) << c.name;
    for (auto decode : {+[](const std::string& d) { return ReadBinary(d).error(); },
                        +[](const std::string& d) {
                          std::map<std::string, int> m;
                          return Unmarshal(d, m).err;
                        }}) {
      base::Error err;
      int64_t peak = PeakAbove(64 * kMiB, [&] { err = decode(c.doc); });
      ASSERT_TRUE(err) << c.name;
      EXPECT_NE(err.Message().find("bytes of text and data through shared values"), std::string::npos)
          << c.name << ": " << err.Message();
      EXPECT_LT(peak, 64 * kMiB) << c.name;
    }
  }

  // Within the bound the document reads, each key the one decoded text.
  std::string doc = SharedKeyDictionary(500, UTF16Text(2000));
  base::Result<Node> r;
  int64_t peak = PeakAbove(64 * kMiB, [&] { r = ReadBinary(doc); });
  ASSERT_TRUE(r) << r.error().Message();
  const auto& d = static_cast<const cfDictionary&>(**r);
  ASSERT_EQ(d.Len(), 500u);
  EXPECT_EQ(d.keys.front().node(), d.keys.back().node());
  EXPECT_LT(peak, 256 * 1024);  // the document and one decoded key, not 500
}

TEST(Hostile, SharedCollectionsAreNotWrittenOutWithoutBound) {
  // 1,000 references to one dictionary of 100 entries whose values are one
  // 3,000-byte text: 300 MB as XML or text. The binary writer writes each
  // node once; the forms without references refuse to write it all out.
  auto text = std::make_shared<cfString>(std::string(3000, 't'));
  auto dict = std::make_shared<cfDictionary>();
  for (int i = 0; i < 100; ++i) dict->Add("k" + std::to_string(i), text);
  auto tree = std::make_shared<cfArray>(std::vector<Node>(1000, dict));

  base::io::StringWriter binary;
  base::Error err;
  int64_t peak = PeakAbove(64 * kMiB, [&] { err = bplistGenerator(binary).generateDocument(tree); });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_LT(binary.str().size(), 8u * 1024);
  EXPECT_LT(peak, 4 * kMiB);
  // Read back, it is the same shared tree, which the reader bounds.
  auto back = ReadBinary(binary.str());
  ASSERT_FALSE(back);
  EXPECT_NE(back.error().Message().find("through shared"), std::string::npos) << back.error().Message();

  base::io::StringWriter sink;
  std::vector<std::unique_ptr<generator>> writers;
  writers.push_back(std::make_unique<xmlPlistGenerator>(sink));
  writers.push_back(std::make_unique<textPlistGenerator>(sink, Format::kOpenStep));
  writers.push_back(std::make_unique<textPlistGenerator>(sink, Format::kGNUStep));
  for (auto& w : writers) {
    peak = PeakAbove(64 * kMiB, [&] { err = w->generateDocument(tree); });
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Message().starts_with("plist: shared values expand to more than")) << err.Message();
    EXPECT_LT(peak, 64 * kMiB);
    EXPECT_LT(sink.Take().size(), 16u * kMiB);
  }

  // Shared nodes within the bound are written out in full.
  auto small = std::make_shared<cfArray>(std::vector<Node>(3, dict));
  base::io::StringWriter xml;
  ASSERT_FALSE(xmlPlistGenerator(xml).generateDocument(small));
  base::io::BytesReader r(xml.str());
  auto again = xmlPlistParser(r).parseDocument();
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(static_cast<const cfArray&>(**again).values.size(), 3u);
}

// Memory that runs out inside any entry point comes back as its error.
TEST(Hostile, RunningOutOfMemoryIsAnError) {
  std::vector<std::map<std::string, std::string>> records(2000, {{"name", std::string(100, 'x')}, {"k", "v"}});
  std::string binary = *Marshal(records, Format::kBinary);
  std::string xml = *Marshal(records, Format::kXML);
  std::string text = *Marshal(records, Format::kGNUStep);
  auto tree = ReadBinary(binary);
  ASSERT_TRUE(tree);

  struct Case {
    const char* name;
    std::function<base::Error()> run;
    std::string want;
  };
  base::io::StringWriter sink;
  std::vector<Case> cases = {
      {"binary reader", [&] { return ReadBinary(binary).error(); },
       "plist: error parsing binary property list: out of memory"},
      {"XML reader",
       [&] {
         base::io::BytesReader r(xml);
         return xmlPlistParser(r).parseDocument().error();
       },
       "plist: error parsing XML property list: out of memory"},
      {"text reader",
       [&] {
         base::io::BytesReader r(text);
         return textPlistParser(r).parseDocument().error();
       },
       "plist: error parsing text property list: out of memory"},
      {"binary writer", [&] { return bplistGenerator(sink).generateDocument(*tree); },
       "plist: out of memory writing a property list"},
      {"XML writer", [&] { return xmlPlistGenerator(sink).generateDocument(*tree); },
       "plist: out of memory writing a property list"},
      {"text writer", [&] { return textPlistGenerator(sink, Format::kGNUStep).generateDocument(*tree); },
       "plist: out of memory writing a property list"},
      {"Marshal", [&] { return Marshal(records, Format::kXML).error(); }, "plist: out of memory encoding a value"},
      {"Unmarshal",
       [&] {
         std::vector<std::map<std::string, std::string>> out;
         return Unmarshal(xml, out).err;
       },
       "plist: error parsing XML property list: out of memory"},
  };
  for (const Case& c : cases) {
    base::Error err;
    EXPECT_NO_THROW(PeakAbove(64 * 1024, [&] { err = c.run(); })) << c.name;
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.want) << c.name;
    sink.Take();
  }
}

TEST(Hostile, RecordsAreCountedWhereverTheDocumentRefersToThem) {
  // One dictionary referred to by ten items of a list counts ten times;
  // counting stops past its limit.
  std::string refs;
  for (int i = 0; i < 10; ++i) refs += Ref(1);
  std::string doc = Binary({Counted(0xA0, 10) + refs, Counted(0xD0, 0)});
  EXPECT_EQ(CountRecords(doc, 100).value(), 10u);
  EXPECT_EQ(CountRecords(doc, 4).value(), 5u);

  // Each dictionary once, whether it is an item or a value.
  auto small = Marshal(std::vector<std::map<std::string, std::vector<int>>>{{{"a", {1, 2}}}, {}}, Format::kBinary);
  ASSERT_TRUE(small);
  EXPECT_EQ(CountRecords(*small, 100).value(), 4u);
  EXPECT_FALSE(CountRecords("bplist00", 100).has_value());
}

// Counting stops its reading once the count passes its limit: a small
// document of empty collections builds no tree of them (it built them all,
// some 100 bytes each, before counting: 460 MB for 32 MiB). Each form, and
// the count read on to the end when it stays within the limit.
TEST(Hostile, CountingStopsReadingAtTheLimit) {
  constexpr int kItems = 60000;
  std::string xml = "<plist><array>", text = "(";
  std::vector<std::string> objects{Counted(0xA0, kItems)};
  for (int i = 0; i < kItems; ++i) {
    xml += "<array/>";
    text += "(),";
    objects[0] += Ref(static_cast<uint16_t>(i + 1));
    objects.push_back(std::string(1, '\xA0'));
  }
  xml += "</array></plist>";
  text += ")";
  std::string binary = Binary(objects);
  for (std::string* doc : {&xml, &text, &binary}) {
    SCOPED_TRACE(doc->substr(0, 8));
    base::Result<uint64_t> n;
    const int64_t peak = PeakAbove(256 * kMiB, [&] { n = CountRecords(*doc, 1000); });
    EXPECT_EQ(n.value_or(0), 1001u);
    // The document (read into the reader's own copy), and no tree.
    EXPECT_LT(peak, 3 * static_cast<int64_t>(doc->size()) + kMiB) << peak;
    EXPECT_EQ(CountRecords(*doc, kItems).value_or(0), static_cast<uint64_t>(kItems));
  }
}

}  // namespace
}  // namespace common::plist::hostiletest
