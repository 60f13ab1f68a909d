// Writes the seed corpora of the fuzz targets under <root>/fuzz/corpus/:
//
//   build-fuzz/fuzz/seed_corpora <checkout>
//
// Seeds come from the project's own writers (property lists in every form,
// JSON, XML, query strings, HTTP dates, inline files) and from the golden
// tables under the packages' testdata/, so that each target starts from
// inputs that reach deep into its parser. The output is committed; run this
// again when a writer or a table changes.
//
// It writes its seeds as seed-NNN into the folders of the targets it seeds
// and replaces only those: before a target's first seed it removes that
// folder's seed-NNN files, and nothing else. Seeds written by hand, and the
// inputs of past findings, have names of their own (feed-..., crash-...)
// and stay, as do the folders of targets it does not seed.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/hex.h"
#include "base/http/mime.h"
#include "base/http/serve.h"
#include "base/json/json.h"
#include "base/time.h"
#include "base/url/url.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "xml_node.h"

namespace seeds {

// Both fields are optional and tagged omitempty, so Events() can use one Trigger with both set and
// one with neither.
struct Trigger {
  std::optional<std::string> Type;
  std::optional<int64_t> Delay;
};
QK_RECORD(Trigger, QK_FIELD(Type, "json:\"type,omitempty\" plist:\"type,omitempty\""),
          QK_FIELD(Delay, "json:\"delay,omitempty\" plist:\"delay,omitempty\""))
QK_DEFINE_RECORD(Trigger)

struct Event {
  // The tags give this field two spellings, "uniqueID" in JSON and "unique ID" with a space in
  // property lists.
  std::string UniqueID;
  std::optional<std::string> Name;
  bool Enabled = false;
  int64_t Count = 0;
  double Real = 0;
  float Ratio = 0;
  std::vector<std::string> Tags;
  std::map<std::string, int64_t> Counts;
  std::vector<uint8_t> Data;
  base::Time When;
  std::vector<std::shared_ptr<Trigger>> Triggers;
};
QK_RECORD(Event, QK_FIELD(UniqueID, "json:\"uniqueID\" plist:\"unique ID\""),
          QK_FIELD(Name, "json:\"name,omitempty\" plist:\"name,omitempty\""),
          QK_FIELD(Enabled, "json:\"enabled\" plist:\"enabled\""), QK_FIELD(Count, "json:\"count\" plist:\"count\""),
          QK_FIELD(Real, "json:\"real\" plist:\"real\""), QK_FIELD(Ratio, "json:\"ratio\" plist:\"ratio\""),
          QK_FIELD(Tags, "json:\"tags\" plist:\"tags\""), QK_FIELD(Counts, "json:\"counts\" plist:\"counts\""),
          QK_FIELD(Data, "json:\"data\" plist:\"data\""), QK_FIELD(When, "json:\"when\" plist:\"when\""),
          QK_FIELD(Triggers, "json:\"triggers\" plist:\"triggers\""))
QK_DEFINE_RECORD(Event)


}  // namespace seeds

namespace fuzzrec {
// The macro stands inside fuzzrec because Node belongs to that namespace; XML() below marshals it.
QK_DEFINE_RECORD(Node)
}  // namespace fuzzrec

namespace {

namespace fs = std::filesystem;
using base::reflect::Any;

// Set by main before any writer runs, since both Seed() and Table() build their paths on it.
fs::path root;
// Next seed number per target. A key being present also tells Seed() that the target's folder was
// already cleared in this run.
std::map<std::string, int> counts;
// Target and bytes of each seed so far: the same bytes may go to several targets, but only once to
// each.
std::set<std::pair<std::string, std::string>> written;

// Whether the file is one this program writes: seed- and three digits.
bool Generated(const fs::path& file) {
  // The length is checked first, which keeps the indexes 5 to 7 below in range.
  const std::string name = file.filename().string();
  // The casts matter because isdigit is undefined for negative values, which a plain char can hold
  // for bytes above 0x7f.
  return name.size() == 8 && name.starts_with("seed-") && std::isdigit(static_cast<unsigned char>(name[5])) &&
         std::isdigit(static_cast<unsigned char>(name[6])) && std::isdigit(static_cast<unsigned char>(name[7]));
}

// Writes one seed under the target's next number. A repeat returns before anything is counted, so
// the numbers run without gaps, and callers may offer the same input twice.
void Seed(const std::string& target, std::string_view bytes) {
  if (!written.emplace(target, bytes).second) return;
  fs::path dir = root / "fuzz" / "corpus" / target;
  // This test has to come before counts[target]++ below, which creates the key. Later seeds of the
  // same target then skip the clearing and keep what this run wrote.
  if (!counts.contains(target) && fs::is_directory(dir)) {
    // The names are gathered first and removed afterwards, because it is unspecified whether a
    // directory iterator notices changes made while it runs.
    std::vector<fs::path> earlier;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && Generated(e.path())) earlier.push_back(e.path());
    for (const fs::path& file : earlier) fs::remove(file);
  }
  fs::create_directories(dir);
  char name[32];
  // A new key starts at 0, so the first file is seed-000. Generated() relies on the padding to
  // three digits: it recognises numbers 0 to 999.
  std::snprintf(name, sizeof name, "seed-%03d", counts[target]++);
  // Seeds hold zero bytes and CRLF pairs, so they are written in binary mode with no newline
  // translation.
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Reads a tab-separated table below root into rows of fields, skipping blank lines and lines
// starting with '#'. A table that cannot be opened ends the program, so callers need not check for
// it.
std::vector<std::vector<std::string>> Table(const std::string& path) {
  std::ifstream in(root / path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "seed_corpora: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
    // getline yields no field after a final tab: "sniff\t" gives only "sniff". The empty last
    // field is added here, making two.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    rows.push_back(std::move(fields));
  }
  return rows;
}

// Unwraps a result that has to succeed; an error is printed and ends the program with status 1.
// PropertyLists() does not use it, because there a failed Marshal is expected and skipped.
template <class T>
std::string Must(base::Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "seed_corpora: %s\n", r.error().Message().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// Three events: one with every field filled with awkward values, one nearly empty, and one left at
// its defaults.
std::vector<seeds::Event> Events() {
  seeds::Event full;
  full.UniqueID = "9B2C1E3A-0000-4000-8000-000000000001";
  full.Name = "Wake up \u00e9t\u00e9 \U0001F600 <&>";
  full.Enabled = true;
  // The lowest int64_t, written as a difference because 9223372036854775808 by itself does not fit
  // a signed 64-bit literal.
  full.Count = -9223372036854775807 - 1;
  // The sum is 0.30000000000000004 as a double, so a writer needs 17 significant digits to keep it
  // exact.
  full.Real = 0.1 + 0.2;
  // The largest finite float.
  full.Ratio = 3.4028235e38f;
  full.Tags = {"a", "", "b\"c\\d\n"};
  full.Counts = {{"x", 1}, {"y", 1ll << 40}};
  full.Data = {0, 1, 2, 0xff, 0xfe};
  full.When = base::Date(2024, base::Month::kMay, 1, 13, 45, 10, 500000000, base::UTC());
  full.Triggers = {std::make_shared<seeds::Trigger>(seeds::Trigger{"once", 5}), std::make_shared<seeds::Trigger>()};
  seeds::Event small;
  small.UniqueID = "x";
  // Negative zero equals 0 in comparisons, so only a writer that keeps the sign shows the
  // difference.
  small.Real = -0.0;
  small.When = base::Unix(0, 0);
  return {full, small, seeds::Event{}};
}

// Untyped values: a dictionary with one entry per kind, a list that nests it, and two bare scalars
// at the top level. "big" is the largest uint64_t, beyond the range of int64_t.
std::vector<Any> AnyValues() {
  std::map<std::string, Any> dict{{"string", Any(std::string("text"))},
                                  {"integer", Any(int64_t{-42})},
                                  {"big", Any(uint64_t{18446744073709551615ull})},
                                  {"real", Any(1.5e300)},
                                  {"true", Any(true)},
                                  {"data", Any(std::vector<uint8_t>{1, 2, 3})},
                                  {"date", Any(base::Unix(1700000000, 0))},
                                  {"unicode", Any(std::string("\u00fc\u4e2d\U0001F600"))},
                                  {"list", Any(std::vector<Any>{Any(int64_t{1}), Any(std::string("two")),
                                                                 Any(std::vector<Any>{}),
                                                                 Any(std::map<std::string, Any>{})})}};
  return {Any(dict), Any(std::vector<Any>{Any(std::string("a")), Any(dict)}), Any(std::string("lonely")),
          Any(int64_t{7})};
}

void PropertyLists() {
  const std::pair<common::plist::Format, const char*> forms[] = {{common::plist::Format::kBinary, "plist_binary_fuzz"},
                                               {common::plist::Format::kXML, "plist_xml_fuzz"},
                                               {common::plist::Format::kOpenStep, "plist_text_fuzz"},
                                               {common::plist::Format::kGNUStep, "plist_text_fuzz"}};
  // OpenStep and GNUStep share a target; where both write the same bytes, Seed() drops the second.
  for (auto [format, target] : forms) {
    for (const Any& v : AnyValues()) {
      auto text = common::plist::Marshal(v, format);
      if (!text) continue;  // a value the form cannot hold
      Seed(target, *text);
      Seed("plist_unmarshal_fuzz", *text);
    }
    for (const auto& e : Events()) {
      if (auto text = common::plist::Marshal(e, format)) {
        Seed(target, *text);
        Seed("plist_unmarshal_fuzz", *text);
        // Seeds for this target are a content type, a newline, then the body; JSON() builds them
        // the same way.
        Seed("api_body_fuzz", "application/x-plist\n" + *text);
      }
    }
  }
}

void JSON() {
  for (const auto& e : Events()) {
    std::string text = Must(base::json::Marshal(e));
    Seed("json_decode_fuzz", text);
    Seed("json_strict_fuzz", text);
    Seed("api_body_fuzz", "application/json\n" + text);
    Seed("api_body_fuzz", "application/json; charset=utf-8\n" + Must(base::json::MarshalIndent(e, "", "  ")));
  }
  for (const Any& v : AnyValues()) Seed("json_decode_fuzz", Must(base::json::Marshal(v)));
  // Written by hand for what the records above do not produce: keys that differ only in case, an
  // integer-looking -0, an unknown key with nested content.
  Seed("json_strict_fuzz", R"({"type":"t","delay":1,"name":"n","Name":"N","real":-0,"children":[{"name":"c"}],)"
                           R"("byName":{"k":{"delay":2}},"raw":[1,{"a":null}],"extra":{"x":[true,1e-7]}})");
  Seed("json_strict_fuzz", R"({"NAME":"n","unknown":1})");
  int n = 0;
  for (const auto& row : Table("src/base/json/testdata/reals.tsv")) {
    // Takes rows 0, 40, 80 and so on, to keep the corpus small. Each row taken must have a third
    // column, which is wrapped in an array.
    if (n++ % 40 == 0) Seed("json_decode_fuzz", "[" + row[2] + "]");
  }
  Seed("api_body_fuzz", "text/plain\nhello");
  Seed("api_body_fuzz", "\n");
}

void XML() {
  fuzzrec::Node leaf;
  leaf.ID = "c";
  leaf.Text = "text & <more>";
  fuzzrec::Node n;
  n.ID = "a\"b";
  n.Name = "n\u00e9";
  n.Count = -3;
  n.Tags = std::vector<std::string>{"x", "y"};
  // The child is a copy of leaf, which is also written on its own below.
  n.Children = std::vector<std::shared_ptr<fuzzrec::Node>>{std::make_shared<fuzzrec::Node>(leaf)};
  Seed("xml_decode_fuzz", Must(base::xml::Marshal(n)));
  Seed("xml_decode_fuzz", Must(base::xml::Marshal(leaf)));
}

// In the first two tables column 0 names the kind of row, and the kind decides which column holds
// the input. The other tables have one kind of row and are mostly thinned by a row counter.
void GoldenTables() {
  for (const auto& row : Table("src/base/url/testdata/golden.tsv")) {
    if (row[0] == "parse") Seed("url_parse_fuzz", row[1]);
    if (row[0] == "resolve") Seed("url_parse_fuzz", row[2]);
    if (row[0] == "query") Seed("url_parse_fuzz", "/p?" + row[1]);
  }
  for (const auto& row : Table("src/base/http/testdata/mime.tsv")) {
    if (row[0] == "media") Seed("http_request_fuzz", row[1]);
    // A row without a second column stands for empty input.
    if (row[0] == "sniff") Seed("sniff_fuzz", Must(base::HexDecode(row.size() > 1 ? row[1] : "")));
  }
  int n = 0;
  for (const auto& row : Table("src/base/testdata/time_parse.txt")) {
    if (n++ % 4 == 0) Seed("time_parse_fuzz", row[1] + "\n" + row[2]);
  }
  n = 0;
  for (const auto& row : Table("src/base/testdata/encoding.txt")) {
    // The counter advances on each row, even one too short to use, so which rows are picked
    // depends only on their position.
    if (n++ % 6 == 0 && row.size() > 2) Seed("encoding_decode_fuzz", Must(base::HexDecode(row[2])));
  }
  n = 0;
  for (const auto& row : Table("src/base/testdata/strconv.txt")) {
    if (n++ % 97 == 0) Seed("strconv_fuzz", Must(base::HexDecode(row[3])));
  }
  for (const auto& row : Table("src/base/testdata/time_format.txt")) {
    // These two names are left out here and seeded by HTTP() instead.
    if (row[2] != "UTC" && row[2] != "Local") Seed("load_location_fuzz", row[2]);
  }
}

void HTTP() {
  // The same instant that serve_content_fuzz gives its content as modification time, so the three
  // dates fall on it, before it and after it.
  const std::string date = base::http::FormatHTTPDate(base::Unix(1700000000, 0));
  const std::string earlier = base::http::FormatHTTPDate(base::Unix(1600000000, 0));
  const std::string later = base::http::FormatHTTPDate(base::Unix(1800000000, 0));
  // flags byte, then Range, If-Match, If-None-Match, If-Modified-Since,
  // If-Unmodified-Since, If-Range, the answer's entity tag.
  const std::vector<std::string> requests[] = {
      {"bytes=0-4"},
      {"bytes=0-4,10-12,-3", "", "", "", "", "", "\"v1\""},
      {"bytes=5-", "\"v1\"", "", "", "", "\"v1\"", "\"v1\""},
      {"", "", "W/\"v1\", \"v2\"", "", "", "", "W/\"v1\""},
      {"", "", "", date},
      {"", "", "", earlier, later},
      {"bytes=-100", "*", "", "", date, date},
      {"bytes=99-100"},
      {"bytes=3-2,abc"},
  };
  char flags = 0;
  for (const auto& lines : requests) {
    std::string in(1, flags);
    // Adding 5 modulo 16 gives 0, 5, 10, 15, 4, 9, 14, 3, 8: a different value for each of the
    // nine requests.
    flags = static_cast<char>((flags + 5) & 0x0f);
    // The first line follows the flags byte directly; newlines go only between lines.
    for (size_t i = 0; i < lines.size(); ++i) in += (i ? "\n" : "") + lines[i];
    Seed("serve_content_fuzz", in);
    Seed("http_request_fuzz", lines[0]);
  }

  // Multipart bodies: the boundary in the Content-Type written by the
  // media-type writer.
  for (const std::string& boundary : std::vector<std::string>{"XyZ", "a'b()+_,-./:=? z", std::string(70, 'q')}) {
    // The boundaries are a plain one, one with a space and punctuation that needs quoting in the
    // header, and one of 70 characters, the longest that MIME allows.
    std::string type = base::http::FormatMediaType("multipart/form-data", {{"boundary", boundary}});
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nvalue\r\n--" +
                       boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
                       "Content-Type: text/plain\r\n\r\nfile content\r\n--" +
                       boundary + "--\r\n";
    Seed("multipart_fuzz", type + "\n" + body);
    // The body alone is seeded for one boundary only, to the two targets that take no content type
    // line.
    if (boundary == "XyZ") {
      Seed("webform_decode_fuzz", body);
      Seed("http_request_fuzz", body);
    }
  }
  // With an empty boundary the closing delimiter is just "--" twice.
  Seed("multipart_fuzz", "multipart/mixed; boundary=\"\"\n----\r\n");

  for (std::string_view name : {"Europe/Zurich", "America/New_York", "Etc/GMT+5", "UTC", "Local", "", "Asia/Kolkata",
                                "America/Argentina/Buenos_Aires", "../etc/passwd"})
    Seed("load_location_fuzz", name);
}

void Forms() {
  base::url::Values v;
  v.Add("Name", "n\u00e9");
  v.Add("Small", "-128");
  v.Add("When", "2024-05-01T13:45:10Z");
  v.Add("Items[0]", "1");
  v.Add("Items[1]", "2");
  v.Add("Grid[0][1]", "g");
  v.Add("Sub.N", "3");
  v.Add("Sub.Next.S", "deep");
  v.Add("Leaves[0].L[0]", "4");
  v.Add("M[k]", "5");
  v.Add("Maybe", "m");
  Seed("webform_decode_fuzz", v.Encode());
  // One index is the lowest int64_t, at the edge of what an index parser can hold.
  for (std::string_view path : {"a", "a.b", "a[1].b", "a.b[4]", "a[-9223372036854775808]", "Sub.Next[2].S"})
    Seed("webform_input_fuzz", path);
  for (std::string_view ref : {"/x", "x", "/x/a%20b", "x?id=a%2Fb", "/x/1/2/3?q=1#f"})
    Seed("onto_link_fuzz", base::Base64Encode(ref, base::Base64Encoding::kRawURL));
}

}  // namespace

// The order of the writers is part of the output: several share a target, so swapping them would
// renumber the committed files.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_corpora <checkout>\n");
    return 2;
  }
  root = argv[1];
  PropertyLists();
  JSON();
  XML();
  GoldenTables();
  HTTP();
  Forms();
  // Each count is the next free number, which equals the seeds written because numbering starts at
  // 0.
  for (const auto& [target, n] : counts) std::printf("%s: %d seeds\n", target.c_str(), n);
  return 0;
}
