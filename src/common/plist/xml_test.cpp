#include "common/plist/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.h"
#include "common/plist/value_testing.h"

namespace common::plist::xmltest {
namespace {

const std::string kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// Runs a fresh generator over root and returns the whole document. The error check is the
// non-fatal EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
// value; after a failure the text written so far is still returned.
std::string Write(const Node& root, std::string indent = "") {
  base::io::StringWriter w;
  xmlPlistGenerator g(w);
  g.Indent(std::move(indent));
  base::Error err = g.generateDocument(root);
  EXPECT_FALSE(err) << err.Message();
  return w.Take();
}

// The document element's line(s), without the two header lines.
std::string Body(const Node& root, std::string indent = "") {
  // The header is compared here, so each test that uses Body checks it too. A document shorter
  // than the header fails that comparison, and the second substr then throws.
  std::string doc = Write(root, std::move(indent));
  EXPECT_EQ(doc.substr(0, kHeader.size()), kHeader);
  return doc.substr(kHeader.size());
}

// Reader and parser are both gone when this returns, and callers often pass a temporary string.
// The node handed back must therefore hold its text itself and not point into doc.
base::Result<Node> Read(std::string_view doc) {
  base::io::BytesReader r(doc);
  return xmlPlistParser(r).parseDocument();
}

// Success becomes the text "no error", so a document that is wrongly accepted shows up as an
// ordinary string mismatch.
std::string ReadError(std::string_view doc) {
  auto r = Read(doc);
  return r ? "no error" : r.error().Message();
}

std::string Plist(std::string_view inner) { return kHeader + "<plist version=\"1.0\">" + std::string(inner) + "</plist>"; }

Node Str(std::string s) { return std::make_shared<cfString>(std::move(s)); }

// The cast is unchecked: n must be a non-null string node. The text is copied, so the result may
// outlive the node.
std::string Text(const Node& n) { return std::string(static_cast<const cfString&>(*n).text()); }

TEST(XMLWriter, Layout) {
  auto d = std::make_shared<cfDictionary>();
  d->Add("a", Str("b"));
  // The document element stands at level 0, the dictionary at 1 and its entries at 2. No newline
  // follows the last end tag.
  EXPECT_EQ(Body(d, "\t"), "<plist version=\"1.0\">\n\t<dict>\n\t\t<key>a</key>\n\t\t<string>b</string>\n\t</dict>\n</plist>");
  auto empty = std::make_shared<cfDictionary>();
  // With indentation an empty dictionary still puts its end tag on a line of its own; unlike an
  // empty string or data it is not shortened to a single tag.
  EXPECT_EQ(Body(empty, "\t"), "<plist version=\"1.0\">\n\t<dict>\n\t</dict>\n</plist>");
  EXPECT_EQ(Body(empty), "<plist version=\"1.0\"><dict></dict></plist>");
  EXPECT_EQ(Body(std::make_shared<cfArray>()), "<plist version=\"1.0\"><array></array></plist>");

  // Keys in order, whatever the tree's order; empty texts as empty-element tags.
  auto d2 = std::make_shared<cfDictionary>();
  // Added in descending order, so output in insertion order would fail the comparison. The empty
  // key sorts before the others.
  d2->Add("b", Str(""));
  d2->Add("a", std::make_shared<cfData>(std::string()));
  d2->Add("", std::make_shared<cfBoolean>(false));
  EXPECT_EQ(Body(d2), "<plist version=\"1.0\"><dict><key/><false/><key>a</key><data/><key>b</key><string/></dict></plist>");
}

TEST(XMLWriter, Values) {
  struct Case {
    Node node;
    std::string want;
  };
  // The offset of two hours and the fraction must both disappear: 1700000000 is 22:13:20 UTC on 14
  // November, though already the 15th in the date's own zone. The 999999999 nanoseconds are cut
  // off, not rounded up to :21.
  auto date = std::make_shared<cfDate>(base::Time::FromUnix(1700000000, 999999999, base::FixedZone("", 7200)));
  // In the second string the control character, the stray byte ff and U+FFFE each become U+FFFD,
  // while a real U+FFFD passes unchanged. Its literal is split after \x01 because the b would
  // otherwise be read as another hex digit. The reals show where exponents begin: 100000 and
  // 0.0001 stay plain, 1e6 and 0.00001 do not.
  std::vector<Case> cases = {
      {Str("\t\n<&\"'>\r"), "<string>&#x9;&#xA;&lt;&amp;&#34;&#39;&gt;&#xD;</string>"},
      {Str("a\x01" "b\xff\xef\xbf\xbe\xef\xbf\xbd"), "<string>a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd</string>"},
      {cfNumber::Signed(-5), "<integer>-5</integer>"},
      {cfNumber::Unsigned(UINT64_MAX), "<integer>18446744073709551615</integer>"},
      {std::make_shared<cfReal>(false, 1.5), "<real>1.5</real>"},
      {std::make_shared<cfReal>(true, 1e6), "<real>1e+06</real>"},
      {std::make_shared<cfReal>(true, 100000), "<real>100000</real>"},
      {std::make_shared<cfReal>(true, 0.00001), "<real>1e-05</real>"},
      {std::make_shared<cfReal>(true, 0.0001), "<real>0.0001</real>"},
      {std::make_shared<cfReal>(true, 123456.5), "<real>123456.5</real>"},
      {std::make_shared<cfReal>(true, 1234567), "<real>1.234567e+06</real>"},
      {std::make_shared<cfReal>(true, 1e100), "<real>1e+100</real>"},
      {std::make_shared<cfReal>(true, -0.0), "<real>-0</real>"},
      {std::make_shared<cfReal>(true, HUGE_VAL), "<real>inf</real>"},
      {std::make_shared<cfReal>(true, -HUGE_VAL), "<real>-inf</real>"},
      {std::make_shared<cfReal>(true, std::nan("")), "<real>nan</real>"},
      {std::make_shared<cfBoolean>(true), "<true/>"},
      {std::make_shared<cfData>(std::string("Hello")), "<data>SGVsbG8=</data>"},
      {date, "<date>2023-11-14T22:13:20Z</date>"},
      {std::make_shared<cfUID>(7), "<dict><key>CF$UID</key><integer>7</integer></dict>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Body(c.node), "<plist version=\"1.0\">" + c.want + "</plist>");
  }
}

TEST(XMLWriter, DestinationErrorEndsEncoding) {
  struct Failing : base::io::Writer {
    base::io::IOResult Write(std::string_view) override { return {0, base::New("broken pipe")}; }
  } w;
  // The document is far shorter than the generator's 4096-byte buffer, so the destination is first
  // called when the buffer is flushed at the end. An error at that point must still reach the
  // caller, with its message unchanged.
  xmlPlistGenerator g(w);
  base::Error err = g.generateDocument(Str("x"));  // fails at the final flush
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "broken pipe");
}

TEST(XMLWriter, DatesWithoutAFourDigitYearAreRefused) {
  // The nearest years outside the accepted range, one on each side.
  for (int64_t year : {-1, 10000}) {
    base::Time t = base::Date(static_cast<int>(year), base::Month::kJanuary, 1, 0, 0, 0, 0, base::UTC());
    base::io::StringWriter w;
    base::Error err = xmlPlistGenerator(w).generateDocument(std::make_shared<cfDate>(t));
    ASSERT_TRUE(err) << year;
    EXPECT_EQ(err.Message(), base::Sprintf("plist: cannot write a date in the year %d (only years 0 to 9999 have a text form)", year));
  }
  // Both ends of the range are accepted and must read back as the same instant. The time is in
  // UTC, so conversion cannot push the last second of 9999 into another year.
  for (int year : {0, 9999}) {
    base::Time t = base::Date(year, base::Month::kDecember, 31, 23, 59, 59, 0, base::UTC());
    auto r = Read(Write(std::make_shared<cfDate>(t)));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(static_cast<cfDate&>(**r).value.Unix(), t.Unix());
  }
}

TEST(XMLReader, Values) {
  // One text covering several rules. The CDATA section ends at the last two of its three brackets,
  // so the first belongs to the text. Both \r\n and a lone \r become \n, and a comment may end in
  // three hyphens and adds nothing.
  auto r = Read(Plist("<string>\t&lt;&amp;&#34;&#x41;<![CDATA[<x>]]]>a\r\nb\rc<!-- c ---></string>"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(Text(*r), "\t<&\"A<x>]a\nb\nc");

  // An empty-element tag gives a string node with empty text, not a null node.
  r = Read(Plist("<string/>"));
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(*r), "");

  struct IntCase {
    std::string text;
    bool is_signed;
    uint64_t value;
  };
  // Only a minus sign makes a number signed, and value then holds the two's complement bits: -16
  // is stored as 2^64 - 16, and the smallest signed number as 1 << 63.
  for (const IntCase& c : std::vector<IntCase>{{"0x1F", false, 31},
                                               {"-0x10", true, static_cast<uint64_t>(-16)},
                                               {"18446744073709551615", false, UINT64_MAX},
                                               {"-9223372036854775808", true, 1ULL << 63},
                                               {"0", false, 0}}) {
    r = Read(Plist("<integer>" + c.text + "</integer>"));
    ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
    auto& n = static_cast<cfNumber&>(**r);
    EXPECT_EQ(n.signed_, c.is_signed) << c.text;
    EXPECT_EQ(n.value, c.value) << c.text;
  }
  // Refused are a plus sign, surrounding spaces, a hex prefix without digits, digit separators,
  // and the first number beyond each end of the range.
  for (std::string bad : {"+5", " 5", "0x", "18446744073709551616", "-9223372036854775809", "1_000", "5 "}) {
    EXPECT_TRUE(ReadError(Plist("<integer>" + bad + "</integer>")).starts_with("plist: error parsing XML property list: strconv."))
        << bad;
  }
  EXPECT_EQ(ReadError(Plist("<integer></integer>")), "plist: error parsing XML property list: invalid empty <integer/>");

  // The hexadecimal form is 1.5 times 2 to the power 1, which is 3. A number too small to
  // represent, such as 1e-400, reads as 0, whereas the too large 1e400 below is an error.
  for (auto [text, want] : std::vector<std::pair<std::string, double>>{
           {"inf", HUGE_VAL}, {"-Infinity", -HUGE_VAL}, {"1.5e3", 1500}, {"0x1.8p1", 3}, {"-.5", -0.5}, {"1e-400", 0}}) {
    r = Read(Plist("<real>" + text + "</real>"));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(static_cast<cfReal&>(**r).value, want) << text;
    EXPECT_TRUE(static_cast<cfReal&>(**r).wide);
  }
  r = Read(Plist("<real>NaN</real>"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::isnan(static_cast<cfReal&>(**r).value));
  // A hexadecimal real needs its p exponent, so 0x1.8 fails although 0x1.8p1 is read.
  for (std::string bad : {"1e400", "0x1.8", "+nan", "1.5x", "", "1_000.5"}) {
    EXPECT_FALSE(Read(Plist("<real>" + bad + "</real>"))) << bad;
  }

  // The content of a boolean element is skipped, so even an unknown element inside it raises no
  // error.
  r = Read(Plist("<true>ignored<x/></true>"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(static_cast<cfBoolean&>(**r).value);

  r = Read(Plist("<data>\n  SGVs\n  bG8=\n</data>"));
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<cfData&>(**r).bytes(), "Hello");
  // Two characters without padding are an incomplete group, reported at its start, byte 0. In the
  // next case the offset is that of the padding sign at 2, not of the star at 3.
  EXPECT_EQ(ReadError(Plist("<data>QQ</data>")),
            "plist: error parsing XML property list: illegal base64 data at input byte 0");
  EXPECT_EQ(ReadError(Plist("<data>QQ=*</data>")),
            "plist: error parsing XML property list: illegal base64 data at input byte 2");
}

TEST(XMLReader, Dates) {
  auto r = Read(Plist("<date>2024-03-01T03:04:05.5+02:00</date>"));
  ASSERT_TRUE(r) << r.error().Message();
  auto date = std::static_pointer_cast<cfDate>(*r);
  // 03:04:05 at +02:00 is 01:04:05 in UTC. Fraction and offset are kept in the value; writing it
  // in the default form below drops both.
  EXPECT_EQ(date->value.Unix(), base::Date(2024, base::Month::kMarch, 1, 1, 4, 5, 0, base::UTC()).Unix());
  EXPECT_EQ(date->value.Nanosecond(), 500000000);
  EXPECT_EQ(date->value.ZoneOffset(), 7200);
  EXPECT_EQ(Body(date), "<plist version=\"1.0\"><date>2024-03-01T01:04:05Z</date></plist>");

  r = Read(Plist("<date>2024-03-01T03:04:05Z</date>"));
  ASSERT_TRUE(r);
  EXPECT_EQ(std::static_pointer_cast<cfDate>(*r)->value.Location(), base::UTC());
  // In order: month 13, 29 February in a common year, hour 24, a lower-case t, no zone, and an
  // offset without its colon.
  for (std::string bad : {"2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z",
                          "2024-01-01t00:00:00Z", "2024-01-01T00:00:00", "2024-01-01T00:00:00+0200"}) {
    EXPECT_FALSE(Read(Plist("<date>" + bad + "</date>"))) << bad;
  }
}

TEST(XMLReader, Containers) {
  auto r = Read(Plist("<dict><key>b</key><string>2</string><!-- x --><key>a</key><integer>1</integer></dict>"));
  ASSERT_TRUE(r) << r.error().Message();
  auto& d = static_cast<cfDictionary&>(**r);
  EXPECT_EQ(d.keys, (std::vector<cfKey>{"b", "a"}));  // document order

  // A key followed directly by another key is dropped and the later one takes the value. Only a
  // key left over at the end tag is an error, as the "missing value" case further down shows.
  r = Read(Plist("<dict><key>a</key><key>b</key><string>x</string></dict>"));
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<cfDictionary&>(**r).keys, (std::vector<cfKey>{"b"}));

  // A dictionary whose only entry is CF$UID with an integer becomes a UID, the reverse of what the
  // writer does with one. The loop below varies the value's type, the key's case and the number of
  // entries; each of these stays a dictionary.
  r = Read(Plist("<dict><key>CF$UID</key><integer>7</integer></dict>"));
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)->kind(), cfValue::Kind::kUID);
  EXPECT_EQ(static_cast<cfUID&>(**r).value, 7u);
  for (std::string stays : {"<key>CF$UID</key><string>7</string>", "<key>cf$uid</key><integer>7</integer>",
                            "<key>CF$UID</key><integer>7</integer><key>x</key><true/>", ""}) {
    r = Read(Plist("<dict>" + stays + "</dict>"));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->kind(), cfValue::Kind::kDictionary) << stays;
  }

  r = Read(Plist("<array><string>a</string>text<integer>1</integer></array>"));
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<cfArray&>(**r).values.size(), 2u);

  // The root element need not be "plist"; nothing after the root value counts.
  r = Read("<string>abc</string>");
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(*r), "abc");
  // The first 39 bytes after the header hold the opening tag and the first string; the cut at 50
  // falls inside the second string's end tag. Reading still succeeds because it stops once the
  // root value is complete.
  r = Read(Plist("<string>a</string><string>b</string>").substr(0, kHeader.size() + 50));
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(*r), "a");
  // An empty document element is a success that holds a null node, so callers must check both the
  // result and the node.
  r = Read(Plist(""));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, nullptr);
  // Namespace prefixes are ignored, and so is the version number.
  r = Read("<x:plist xmlns:x=\"urn:x\" version=\"9\"><x:string>ns</x:string></x:plist>");
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(*r), "ns");
  // An empty "plist" element where a value stands gives no entry.
  r = Read(Plist("<dict><key>a</key><plist/></dict>"));
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<cfDictionary&>(**r).Len(), 0u);
}

// A "plist" element standing as a value holds its first child's value; the
// collection around it goes on to its own end tag.
TEST(XMLReader, CollectionsEndAtTheirOwnEndTag) {
  auto r = Read(Plist("<array><plist><string>x</string></plist><string>y</string></array>"));
  ASSERT_TRUE(r) << r.error().Message();
  // The inner "plist" end tag must not be taken for the array's own, or "y" would be lost.
  const auto& arr = static_cast<cfArray&>(**r);
  ASSERT_EQ(arr.values.size(), 2u);
  EXPECT_EQ(Text(arr.values[0]), "x");
  EXPECT_EQ(Text(arr.values[1]), "y");

  // The rest of a nested "plist" is passed over, also inside a dictionary.
  r = Read(Plist("<dict><key>a</key><plist><string>x</string><string>skipped</string><array/></plist>"
                 "<key>b</key><integer>2</integer></dict>"));
  ASSERT_TRUE(r) << r.error().Message();
  const auto& d = static_cast<cfDictionary&>(**r);
  ASSERT_EQ(d.Len(), 2u);
  EXPECT_EQ(Text(d.values[0]), "x");
  EXPECT_EQ(d.keys[1], "b");

  // The second document puts the wrong end tag in the part of a nested "plist" that is passed
  // over: tags are matched there too. The expected text stops before the element's name, which
  // differs between the two.
  for (std::string doc : {Plist("<array><string>x</string></dict>"),
                          Plist("<dict><key>a</key><plist><string>x</string></array></dict>")}) {
    EXPECT_TRUE(ReadError(doc).starts_with("plist: error parsing XML property list: XML syntax error on line 3: element <"))
        << doc << "\n got: " << ReadError(doc);
  }
}

TEST(XMLReader, DoctypeIsPassedOver) {
  // The > inside the quoted entity value and the ] > inside the comment must not end the document
  // type early.
  auto r = Read(
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE plist SYSTEM \"file:///etc/passwd\" [ <!ENTITY x \"y>\"> <!-- ] > --> ]>\n"
      "<plist><string>ok</string></plist>");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(Text(*r), "ok");
  // Entities it declares are not applied.
  EXPECT_TRUE(ReadError("<!DOCTYPE plist [ <!ENTITY x \"y\"> ]><plist><string>&x;</string></plist>")
                  .starts_with("plist: error parsing XML property list: XML syntax error on line 1: invalid character entity &x;"));
}

TEST(XMLReader, NotXMLVersusBrokenXML) {
  const std::string invalid = "plist: invalid XML property list: ";
  const std::string parse = "plist: error parsing XML property list: ";
  struct Case {
    std::string doc;
    std::string want_prefix;
  };
  // What decides the prefix is how far reading got. Failures before a known root element, a
  // declaration with an unsupported version or encoding among them, say "invalid"; failures inside
  // the document element say "error parsing".
  std::vector<Case> cases = {
      {"", invalid + "EOF"},
      {"  just text ", invalid + "EOF"},
      {"<0102>", invalid + "XML syntax error"},
      {"<abcd>", invalid + "encountered unknown element abcd"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist/>", invalid + "XML syntax error"},
      {"<?xml version=\"1.1\"?><plist/>", invalid + "XML syntax error"},
      {Plist("<foo/>"), parse + "encountered unknown element foo"},
      {Plist("<string>a &nbsp; b</string>"), parse + "XML syntax error on line 3: invalid character entity &nbsp;"},
      {Plist("<string>a</strin></plist>"), parse + "XML syntax error on line 3: element <string> closed by </strin>"},
      {Plist("<dict><string>x</string></dict>"), parse + "missing key in dictionary"},
      {Plist("<dict><key>x</key></dict>"), parse + "missing value in dictionary"},
      {Plist("<string>\x01</string>"), parse + "XML syntax error on line 3: illegal character code U+0001"},
      {Plist("<string>\xff</string>"), parse + "XML syntax error on line 3: invalid UTF-8"},
      {Plist("<array><string>x</string>"), parse + "XML syntax error on line 3: unexpected EOF"},
  };
  // Plist appends the 8-byte end tag, so the unclosed array must have it removed to reach the end
  // of input. This applies to the last entry, so new cases belong before it.
  cases.back().doc.resize(cases.back().doc.size() - 8);  // cut "</plist>"
  for (const Case& c : cases) {
    std::string got = ReadError(c.doc);
    EXPECT_TRUE(got.starts_with(c.want_prefix)) << c.doc << "\n got: " << got;
  }
  auto r = Read("<?xml version=\"1.0\" encoding=\"utf-8\"?><plist><true/></plist>");
  EXPECT_TRUE(r);
}

TEST(XMLReader, DeepNestingFailsCleanly) {
  auto nested = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<array>";
    for (int i = 0; i < n; ++i) s += "</array>";
    return Plist(s);
  };
  // The document element is no level: the same depth reads in every form.
  EXPECT_TRUE(Read(nested(kMaxDepth)));
  EXPECT_EQ(ReadError(nested(kMaxDepth + 1)),
            "plist: error parsing XML property list: elements nested too deeply (more than 512 levels)");
  // Reading must stop at the limit however deep the input goes, since each level of nesting would
  // otherwise use more of the stack.
  EXPECT_EQ(ReadError(nested(100000)),
            "plist: error parsing XML property list: elements nested too deeply (more than 512 levels)");
  // Nested "plist" elements do not count as levels and so need a bound of their own. No end tags
  // are given: the error has to come before the input runs out.
  std::string wrappers;
  for (int i = 0; i < 100000; ++i) wrappers += "<plist>";
  EXPECT_EQ(ReadError(wrappers),
            "plist: error parsing XML property list: elements nested too deeply (more than 512 levels)");
}

// Hands out at most n bytes per read, so that text, names and line breaks
// fall across the reader's refills.
struct TrickleReader : base::io::Reader {
  TrickleReader(std::string_view s, size_t n) : rest(s), n(n) {}
  // The end of input is reported by a separate call that delivers no bytes. A call with data left
  // returns the smallest of n, the room in p and what remains, so n must be at least 1 for reading
  // to advance.
  base::io::IOResult Read(std::span<char> p) override {
    if (rest.empty()) return {0, base::io::ErrEOF};
    size_t k = std::min({n, p.size(), rest.size()});
    rest.copy(p.data(), k);
    rest.remove_prefix(k);
    return {k, {}};
  }
  std::string_view rest;
  size_t n;
};

TEST(XMLReader, ReadSizeChangesNothing) {
  const std::string long_text(9000, 'x');  // longer than the reader's buffer
  // Tags may contain white space after the name, here a newline and a tab, and a ]] that is not
  // followed by > is ordinary text.
  const std::string doc = Plist(
      "\r\n<dict>\r\n  <key>a&amp;b&#x41;\r\nc</key>\n  <string>one\r\ntwo\rthree ]] &lt;&gt;</string>\n"
      "  <key\n>long_element_names_here</key\t>\n  <string>" + long_text + "</string>\n</dict>\n");
  const std::string bad = Plist("\n<array>\r\n<string>\n\na ]]> b</string></array>");
  // At 1 every entity, tag and \r\n pair is split between reads; at 1 << 20 only the parser's own
  // buffer limits a read.
  for (size_t n : std::initializer_list<size_t>{1, 2, 3, 7, 1 << 20}) {
    SCOPED_TRACE(n);
    TrickleReader r(doc, n);
    auto got = xmlPlistParser(r).parseDocument();
    ASSERT_TRUE(got) << got.error().Message();
    auto& dict = static_cast<cfDictionary&>(**got);
    ASSERT_EQ(dict.keys.size(), 2u);
    EXPECT_EQ(dict.keys[0].text(), "a&bA\nc");
    EXPECT_EQ(Text(dict.values[0]), "one\ntwo\nthree ]] <>");
    EXPECT_EQ(dict.keys[1].text(), "long_element_names_here");
    EXPECT_EQ(Text(dict.values[1]), long_text);

    TrickleReader b(bad, n);
    auto err = xmlPlistParser(b).parseDocument();
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().Message(), "plist: error parsing XML property list: XML syntax error on line 7: unescaped ]]> not in CDATA section");
  }
}

// The nodes of a document share memory that goes only with the last of them.
TEST(XMLReader, NodeOutlivesItsTreeAndReader) {
  std::string doc = Plist("<dict><key>a</key><array><string>kept text that is longer than a short one</string>"
                          "<integer>7</integer></array><key>b</key><data>SGVsbG8=</data></dict>");
  // Declared outside the block so that it is the only node left once the result and its tree are
  // destroyed.
  Node kept;
  {
    auto r = Read(doc);
    ASSERT_TRUE(r) << r.error().Message();
    auto& dict = static_cast<cfDictionary&>(**r);
    kept = static_cast<cfArray&>(*dict.values[0]).values[0];
  }
  // Another document read meanwhile takes memory of its own.
  auto other = Read(Plist("<array><string>other text of a similar length, to reuse memory</string></array>"));
  ASSERT_TRUE(other);
  // Releases the second tree as well before the text is checked, so the kept node must survive
  // both another document's reading and its release.
  other->reset();
  EXPECT_EQ(Text(kept), "kept text that is longer than a short one");
}

TEST(XMLReader, RoundTrip) {
  auto d = std::make_shared<cfDictionary>();
  // Holds characters written as references or entities, plus two-byte and four-byte UTF-8
  // sequences.
  d->Add("text", Str("x\ty\n<&>\"' \xc3\xa9 \xf0\x9f\x98\x80"));
  d->Add("n", cfNumber::Signed(-7));
  d->Add("u", cfNumber::Unsigned(UINT64_MAX));
  d->Add("r", std::make_shared<cfReal>(true, 0.1));
  // The length is passed explicitly because the bytes begin with a zero, which would otherwise end
  // the literal.
  d->Add("data", std::make_shared<cfData>(std::string("\0\xff\x10", 3)));
  d->Add("uid", std::make_shared<cfUID>(3));
  d->Add("list", std::make_shared<cfArray>(std::vector<Node>{std::make_shared<cfBoolean>(false), Str("")}));
  // White space added by indentation must not turn into values or change texts. The writer sorts
  // keys, so the tree read back lists them as data, list, n, r, text, u, uid and not in the order
  // they were added.
  for (std::string indent : {"", "\t", "  "}) {
    auto r = Read(Write(d, indent));
    ASSERT_TRUE(r) << r.error().Message();
    testing::ExpectSameScalars(static_cast<cfDictionary&>(**r), *d);
  }
}

}  // namespace
}  // namespace common::plist::xmltest
