// Round trips through a peer implementation, Python's standard plistlib
// (testdata/plistlib_peer.py): binary and XML documents written here are read
// there and the other way round, and compared value for value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testdata_testing.h"
#include "common/plist/binary.h"
#include "common/plist/xml.h"

extern char** environ;

namespace common::plist::peertest {
namespace {

namespace fs = std::filesystem;

std::string Hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// The canonical text of a value, as the peer script prints it.
std::string Describe(const Node& n) {
  switch (n->kind()) {
    case cfValue::Kind::kDictionary: {
      auto& d = static_cast<const cfDictionary&>(*n);
      std::vector<size_t> order(d.Len());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&d](size_t a, size_t b) { return d.keys[a] < d.keys[b]; });
      std::string s = "{";
      for (size_t i : order) s += (s.size() > 1 ? "," : "") + Hex(d.keys[i]) + ":" + Describe(d.values[i]);
      return s + "}";
    }
    case cfValue::Kind::kArray: {
      std::string s = "[";
      for (const Node& v : static_cast<const cfArray&>(*n).values) s += (s.size() > 1 ? "," : "") + Describe(v);
      return s + "]";
    }
    case cfValue::Kind::kString:
      return "s" + Hex(static_cast<const cfString&>(*n).text());
    case cfValue::Kind::kNumber: {
      auto& num = static_cast<const cfNumber&>(*n);
      return "i" + (num.signed_ ? std::to_string(static_cast<int64_t>(num.value)) : std::to_string(num.value));
    }
    case cfValue::Kind::kReal: {
      double v = static_cast<const cfReal&>(*n).value;
      if (std::isnan(v)) return "rnan";
      uint64_t bits = std::bit_cast<uint64_t>(v);
      std::string be;
      for (int i = 7; i >= 0; --i) be.push_back(static_cast<char>(bits >> (8 * i)));
      return "r" + Hex(be);
    }
    case cfValue::Kind::kBoolean:
      return static_cast<const cfBoolean&>(*n).value ? "T" : "F";
    case cfValue::Kind::kData:
      return "d" + Hex(static_cast<const cfData&>(*n).bytes());
    case cfValue::Kind::kDate:
      return "t" + std::to_string(static_cast<const cfDate&>(*n).value.Unix());
    case cfValue::Kind::kUID:
      return "u" + std::to_string(static_cast<const cfUID&>(*n).value);
  }
  return "?";
}

// The peer script's reference document, built here.
Node Reference(bool with_uid) {
  auto str = [](std::string s) { return std::make_shared<cfString>(std::move(s)); };
  auto real = [](double v) { return std::make_shared<cfReal>(true, v); };
  auto d = std::make_shared<cfDictionary>();
  d->Add("ascii", str("hello"));
  d->Add("unicode", str("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"));
  d->Add("empty", str(""));
  d->Add("neg", cfNumber::Signed(-42));
  d->Add("zero", cfNumber::Unsigned(0));
  d->Add("small", cfNumber::Unsigned(255));
  d->Add("mid", cfNumber::Unsigned(65536));
  d->Add("big", cfNumber::Unsigned(UINT64_MAX));
  d->Add("int63", cfNumber::Signed(INT64_MAX));
  d->Add("min", cfNumber::Signed(INT64_MIN));
  d->Add("pi", real(3.141592653589793));
  d->Add("tiny", real(5e-324));
  d->Add("inf", real(HUGE_VAL));
  d->Add("ninf", real(-HUGE_VAL));
  d->Add("negzero", real(-0.0));
  d->Add("nan", real(std::nan("")));
  d->Add("t", std::make_shared<cfBoolean>(true));
  d->Add("f", std::make_shared<cfBoolean>(false));
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  d->Add("data", std::make_shared<cfData>(all));
  d->Add("nodata", std::make_shared<cfData>(std::string()));
  d->Add("date", std::make_shared<cfDate>(base::Date(2024, base::Month::kFebruary, 29, 12, 34, 56, 0, base::UTC())));
  d->Add("olddate", std::make_shared<cfDate>(base::Date(1900, base::Month::kJanuary, 1, 0, 0, 0, 0, base::UTC())));
  auto inner = std::make_shared<cfDictionary>();
  inner->Add("k", str("v"));
  d->Add("list", std::make_shared<cfArray>(std::vector<Node>{
                     cfNumber::Unsigned(1), str("1"), real(1.0), std::make_shared<cfArray>(),
                     std::make_shared<cfDictionary>(),
                     std::make_shared<cfArray>(std::vector<Node>{str("nested"), inner})}));
  d->Add("dup", std::make_shared<cfArray>(std::vector<Node>{str("same"), str("same"), str("same")}));
  auto many = std::make_shared<cfArray>();
  for (int i = 0; i < 300; ++i) many->values.push_back(cfNumber::Unsigned(i));
  d->Add("many", many);
  d->Add("k\xc3\xa9y", str("\xc3\xa9"));
  if (with_uid) d->Add("uid", std::make_shared<cfUID>(70000));
  return d;
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system's interpreter when there is one (quick to start), else the
    // first on the path.
    std::string path = "/usr/bin";
    if (const char* env = std::getenv("PATH")) path += std::string(":") + env;
    std::stringstream dirs(path);
    for (std::string d; std::getline(dirs, d, ':') && python_.empty();) {
      if (!d.empty() && access((d + "/python3").c_str(), X_OK) == 0) python_ = d + "/python3";
    }
    if (python_.empty()) GTEST_SKIP() << "python3 is not installed";
    char tmpl[] = "/tmp/plist_peer_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs the peer script with args; its standard output goes to a file whose
  // content is returned.
  std::string Peer(std::vector<std::string> args) {
    std::string out = dir_ + "/peer.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv = {"python3", std::string(base::testdata::kFolder) + "/plistlib_peer.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, python_.c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer failed";
    std::string text = ReadFile(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
  }

  std::string dir_;
  std::string python_;
};

TEST_F(PeerTest, OurDocumentsReadThere) {
  for (bool binary : {true, false}) {
    Node doc = Reference(binary);
    std::string want = Describe(doc);
    base::io::StringWriter w;
    std::unique_ptr<generator> g;
    if (binary) {
      g = newBplistGenerator(w);
    } else {
      g = newXMLPlistGenerator(w);
      g->Indent("\t");
    }
    ASSERT_FALSE(g->generateDocument(doc));
    std::string path = dir_ + (binary ? "/ours.bplist" : "/ours.xml");
    WriteFile(path, w.str());
    EXPECT_EQ(Peer({"describe", path}), want) << (binary ? "binary" : "XML");
  }
}

TEST_F(PeerTest, TheirDocumentsReadHere) {
  for (bool binary : {true, false}) {
    std::string path = dir_ + (binary ? "/theirs.bplist" : "/theirs.xml");
    Peer({"write", binary ? "binary" : "xml", path});
    std::string data = ReadFile(path);
    base::io::BytesReader r(data);
    base::Result<Node> got = binary ? bplistParser(r).parseDocument() : xmlPlistParser(r).parseDocument();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(Describe(*got), Describe(Reference(binary))) << (binary ? "binary" : "XML");
  }
}

}  // namespace
}  // namespace common::plist::peertest
