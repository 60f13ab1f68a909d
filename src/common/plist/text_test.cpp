/*
 * Checks the OpenStep and GNUstep text forms of property lists in both directions: the text
 * textPlistGenerator writes for nodes built by hand, and the tree, format and error wording
 * textPlistParser gives for literal documents. Write and Read each run a fresh generator or parser
 * over memory, so the cases stay plain strings in tables. Several reader tests write the parsed
 * tree back and compare that text, so a change in the writer's output can fail them too. The last
 * test sends one dictionary of mixed values through writer and reader, compact and indented.
 */
#include "common/plist/text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/plist/value_testing.h"

namespace common::plist::texttest {
namespace {

// An empty indent gives the compact form. A writer error is a non-fatal failure: the text gathered
// so far is still returned, so the caller's comparison runs as well.
std::string Write(const Node& root, Format format, std::string indent = "") {
  base::io::StringWriter w;
  textPlistGenerator g(w, format);
  g.Indent(std::move(indent));
  base::Error err = g.generateDocument(root);
  EXPECT_FALSE(err) << err.Message();
  return w.Take();
}

struct Parsed {
  base::Result<Node> node;
  Format format;
};

Parsed Read(std::string_view doc) {
  base::io::BytesReader r(doc);
  textPlistParser p(r);
  auto node = p.parseDocument();
  // The format is read after parseDocument because the parse finds it out: the same parser reports
  // kGNUStep for "<*I5>" and kOpenStep for "abc".
  return {std::move(node), p.format};
}

// Success is turned into a text of its own, so a table can expect success and failure through one
// string comparison.
std::string ReadError(std::string_view doc) {
  auto r = Read(doc).node;
  return r ? "no error" : r.error().Message();
}

Node Str(std::string s) { return std::make_shared<cfString>(std::move(s)); }
// The cast is unchecked: the node must be a string. Dict below asks the same of a dictionary, and
// its reference lives no longer than the node.
std::string Text(const Node& n) { return std::string(static_cast<const cfString&>(*n).text()); }
const cfDictionary& Dict(const Node& n) { return static_cast<const cfDictionary&>(*n); }

TEST(TextWriter, Strings) {
  base::io::StringWriter sink;
  // Both generators share a sink whose contents are not looked at: plistQuotedString returns its
  // result.
  textPlistGenerator openstep(sink, Format::kOpenStep), gnustep(sink, Format::kGNUStep);
  struct Case {
    std::string in, openstep, gnustep;
  };
  std::vector<Case> cases = {
      {"abc", "abc", "abc"},
      {"a;b", "\"a;b\"", "\"a;b\""},
      {"a.b", "\"a.b\"", "a.b"},
      {"a b", "\"a b\"", "\"a b\""},
      {"", "\"\"", "\"\""},
      {"$x/y", "$x/y", "$x/y"},
      {"\xc3\xa9", "\"\\351\"", "\"\\351\""},
      {"\xc4\x80", "\"\\U0100\"", "\"\\U0100\""},
      {"\xe2\x82\xac", "\"\\U20ac\"", "\"\\U20ac\""},
      {"a\tb", "\"a\tb\"", "\"a\tb\""},
      {"q\"\\\a\b\v\f", "\"q\\\"\\\\\\a\\b\\v\\f\"", "\"q\\\"\\\\\\a\\b\\v\\f\""},
      {"//x", "\"//x\"", "\"//x\""},
      {"/*x", "\"/*x\"", "\"/*x\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\"\xf0\x9f\x98\x80\""},
      {"\xff", "\"\\Ufffd\"", "\"\\Ufffd\""},
      {std::string("\0a", 2), "\"\\000a\"", "\"\\000a\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openstep.plistQuotedString(c.in), c.openstep) << c.in;
    EXPECT_EQ(gnustep.plistQuotedString(c.in), c.gnustep) << c.in;
    // Whatever the writer chose reads back as the same text.
    auto back = Read(c.openstep).node;
    ASSERT_TRUE(back) << c.in << ": " << back.error().Message();
    // The byte ff is not valid UTF-8 and is written as \Ufffd, so it comes back as the replacement
    // character; for it, only the parse itself is checked.
    if (c.in != "\xff") {
      EXPECT_EQ(Text(*back), c.in);
    }
  }
}

TEST(TextWriter, Layout) {
  auto d = std::make_shared<cfDictionary>();
  // Added before "a" but expected after it: the writer orders keys itself, whatever the order of
  // insertion.
  d->Add("c", std::make_shared<cfArray>(std::vector<Node>{cfNumber::Unsigned(1), cfNumber::Unsigned(2)}));
  d->Add("a", Str("b"));
  EXPECT_EQ(Write(d, Format::kOpenStep), "{a=b;c=(1,2,);}");
  // With an indent, spaces surround the equals sign and every nested level adds one more indent;
  // the last array element keeps its comma in both layouts.
  EXPECT_EQ(Write(d, Format::kOpenStep, "\t"), "{\n\ta = b;\n\tc = (\n\t\t1,\n\t\t2,\n\t);\n}");
  EXPECT_EQ(Write(std::make_shared<cfDictionary>(), Format::kOpenStep), "{}");
  EXPECT_EQ(Write(std::make_shared<cfArray>(), Format::kOpenStep, "\t"), "(\n)");
  // Hex digits come in groups of four bytes with a space between groups, so six bytes split as
  // four and two, and exactly four leave no trailing space.
  EXPECT_EQ(Write(std::make_shared<cfData>(std::string("\x01\x02\x03\x04\x05\x06")), Format::kOpenStep), "<01020304 0506>");
  EXPECT_EQ(Write(std::make_shared<cfData>(std::string("\x01\x02\x03\x04")), Format::kOpenStep), "<01020304>");
  EXPECT_EQ(Write(std::make_shared<cfData>(std::string()), Format::kOpenStep), "<>");
  // A UID has no literal of its own in text: it becomes a dictionary with the single key CF$UID,
  // whose number follows the integer notation of the format.
  EXPECT_EQ(Write(std::make_shared<cfUID>(5), Format::kOpenStep), "{CF$UID=5;}");
  EXPECT_EQ(Write(std::make_shared<cfUID>(5), Format::kGNUStep), "{CF$UID=<*I5>;}");
}

TEST(TextWriter, TypedValues) {
  // 1704164645 is 2024-01-02 03:04:05 in UTC. The one-hour zone and the fraction must both vanish
  // from the text, which is written in UTC and whole seconds.
  auto date = std::make_shared<cfDate>(base::Time::FromUnix(1704164645, 500, base::FixedZone("", 3600)));
  struct Case {
    Node node;
    std::string openstep, gnustep;
  };
  // OpenStep has no typed values, so numbers, booleans (1 or 0) and dates become plain texts, the
  // date quoted for its spaces. GNUstep keeps the type as a letter after <*: I, R, B or D.
  std::vector<Case> cases = {
      {cfNumber::Signed(-5), "-5", "<*I-5>"},
      {cfNumber::Unsigned(UINT64_MAX), "18446744073709551615", "<*I18446744073709551615>"},
      {std::make_shared<cfReal>(true, 1.5), "1.5", "<*R1.5>"},
      {std::make_shared<cfReal>(true, 1e6), "1e+06", "<*R1e+06>"},
      {std::make_shared<cfReal>(true, HUGE_VAL), "+Inf", "<*R+Inf>"},
      {std::make_shared<cfReal>(true, -HUGE_VAL), "-Inf", "<*R-Inf>"},
      {std::make_shared<cfReal>(true, std::nan("")), "NaN", "<*RNaN>"},
      {std::make_shared<cfBoolean>(true), "1", "<*BY>"},
      {std::make_shared<cfBoolean>(false), "0", "<*BN>"},
      {date, "\"2024-01-02 03:04:05 +0000\"", "<*D2024-01-02 03:04:05 +0000>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Write(c.node, Format::kOpenStep), c.openstep);
    EXPECT_EQ(Write(c.node, Format::kGNUStep), c.gnustep);
  }
}

TEST(TextWriter, DatesWithoutAFourDigitYearAreRefused) {
  // The first year that needs five digits; both formats must refuse it with the same message.
  auto date = std::make_shared<cfDate>(base::Date(10000, base::Month::kJanuary, 1, 0, 0, 0, 0, base::UTC()));
  for (Format format : {Format::kOpenStep, Format::kGNUStep}) {
    base::io::StringWriter w;
    base::Error err = textPlistGenerator(w, format).generateDocument(date);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "plist: cannot write a date in the year 10000 (only years 0 to 9999 have a text form)");
  }
}

TEST(TextReader, Documents) {
  struct Case {
    std::string doc;
    std::string want;  // written back as OpenStep
  };
  std::vector<Case> cases = {
      {"", "{}"},
      {" // only\n /* comments */ ", "{}"},
      {"abc", "abc"},
      {"a = b; c = d;", "{a=b;c=d;}"},
      {"\"k\" = \"v\"; x;", "{k=v;x=x;}"},
      {"{a = b; key;}", "{a=b;key=key;}"},
      {"( a , , b )", "(a,b,)"},
      {"( a b )", "(a,b,)"},
      {"( a \"\" b )", "(a,b,)"},
      {"/*/ abc", "abc"},
      {"{a = <0102 03\n04 >;}", "{a=<01020304>;}"},
      {"{a = <01 02 03 04 05>;}", "{a=<01020304 05>;}"},
      {"\"\\x41\\u00e9\\U0100\\101\\q\\\"\\n\"", "\"A\\351\\U0100Aq\\\"\n\""},
      {"\"\\xZ\"", "\"\\000Z\""},
      {"\xef\xbb\xbf{a=b;}", "{a=b;}"},
  };
  for (const Case& c : cases) {
    Parsed p = Read(c.doc);
    ASSERT_TRUE(p.node) << c.doc << ": " << p.node.error().Message();
    EXPECT_EQ(Write(*p.node, Format::kOpenStep), c.want) << c.doc;
    EXPECT_EQ(p.format, Format::kOpenStep) << c.doc;
  }
}

TEST(TextReader, GNUstepValues) {
  struct Case {
    std::string doc;
    std::string want;  // written back as GNUstep
  };
  // The date at 05:04:05 +0200 comes back as 03:04:05 +0000. Base64 between <[ and ]> may hold
  // line breaks and is written back as hex, yet it still marks the document as GNUstep.
  std::vector<Case> cases = {
      {"<*I-5>", "<*I-5>"},
      {"<*I\"5\">", "<*I5>"},
      {"<*BYES>", "<*BY>"},
      {"<*Bno>", "<*BN>"},
      {"<*R1.5e3>", "<*R1500>"},
      {"<*D2024-01-02 05:04:05 +0200>", "<*D2024-01-02 03:04:05 +0000>"},
      {"<[SGVs\nbG8=]>", "<48656c6c 6f>"},
      {"{CF$UID = <*I7>;}", "{CF$UID=<*I7>;}"},  // a UID, written back as its dictionary
  };
  for (const Case& c : cases) {
    Parsed p = Read(c.doc);
    ASSERT_TRUE(p.node) << c.doc << ": " << p.node.error().Message();
    EXPECT_EQ(Write(*p.node, Format::kGNUStep), c.want) << c.doc;
    EXPECT_EQ(p.format, Format::kGNUStep) << c.doc;
  }
  // Written back, a signed and an unsigned number look alike, so the flag is checked on the node:
  // a minus sign makes it signed, plain digits do not.
  Parsed p = Read("<*I-5>");
  EXPECT_TRUE(static_cast<cfNumber&>(**p.node).signed_);
  p = Read("<*I5>");
  EXPECT_FALSE(static_cast<cfNumber&>(**p.node).signed_);
  // A dictionary and a UID would print the same text here, so the kind is checked directly.
  EXPECT_EQ((*Read("{CF$UID = <*I7>;}").node)->kind(), cfValue::Kind::kUID);
}

TEST(TextReader, UIDRecognition) {
  struct Case {
    std::string doc;
    bool uid;
  };
  std::vector<Case> cases = {
      {"{CF$UID = 5;}", true},                        // OpenStep: digits qualify
      {"{CF$UID = \"18446744073709551615\";}", true},
      {"{CF$UID = 18446744073709551616;}", false},   // 2^64
      {"{CF$UID = -5;}", false},
      {"{CF$UID = 5a;}", false},
      {"{cf$uid = 5;}", false},
      {"{CF$UID = 5; x = y;}", false},
      {"{}", false},
      {"{a = <*I1>; b = {CF$UID = 5;};}", false},      // GNUstep seen earlier: only integers
      {"{CF$UID = 5; }", true},
  };
  for (const Case& c : cases) {
    Parsed p = Read(c.doc);
    ASSERT_TRUE(p.node) << c.doc;
    Node n = *p.node;
    // In this document the value under test is that of b, the second entry. p.node still holds the
    // tree while n is replaced.
    if (c.doc.starts_with("{a =")) n = Dict(n).values[1];
    EXPECT_EQ(n->kind() == cfValue::Kind::kUID, c.uid) << c.doc;
  }
  // Inside the dictionary itself: a GNUstep value before CF$UID's text.
  Parsed p = Read("{x = {a = <*BY>;}; y = {CF$UID = 3;};}");
  ASSERT_TRUE(p.node);
  // The <*BY> nested in x has already turned the parse to GNUstep, where the plain text 3 is no
  // integer, so y stays a dictionary.
  EXPECT_EQ(Dict(*p.node).values[1]->kind(), cfValue::Kind::kDictionary);
}

TEST(TextReader, Errors) {
  const std::string pre = "plist: error parsing text property list: ";
  struct Case {
    std::string doc, want;
  };
  // Lines and characters count from 0. After a missing ; or = the position lies one past the
  // offending byte: in "{a = b c}" the c is at 7 and the error says 8. An invalid unquoted string
  // is reported at the character itself. In the case with a three-byte character, x lies at byte 4
  // of its line, hence 5. The UTF-16 literals are split in two because \xfe followed by a would
  // read as one longer hex escape.
  std::vector<Case> cases = {
      {"{a = b c}", "missing ; in dictionary at line 0 character 8"},
      {"{a = b;\n c d;}", "missing = in dictionary at line 1 character 4"},
      {"abc def", "missing = in dictionary at line 0 character 5"},
      {"{a = b;} x", "garbage after end of document at line 0 character 9"},
      {"/* open", "unexpected eof in block comment at line 0 character 0"},
      {"{a = ;}", "invalid unquoted string (found an unquoted character that should be quoted?) at line 0 character 5"},
      {"\"abc", "unexpected eof in quoted string at line 0 character 4"},
      {"{a = b;", "unexpected eof in dictionary at line 0 character 7"},
      {"(a, b", "unexpected eof in array at line 0 character 5"},
      {"<0102", "unexpected eof in data at line 0 character 5"},
      {"<010>", "uneven number of hex digits in data at line 0 character 5"},
      {"<01g2>", "unexpected hex digit `g' at line 0 character 4"},
      {"<*>", "invalid GNUStep extended value at line 0 character 3"},
      {"<*X5>", "unknown GNUStep extended value type `X' at line 0 character 3"},
      {"<*I5", "unterminated GNUStep extended value at line 0 character 4"},
      {"<*I>", "empty GNUStep extended value at line 0 character 3"},
      {"<*I\"\">", "truncated GNUStep extended value at line 0 character 6"},
      {"<*B\"\">", "truncated GNUStep extended value at line 0 character 6"},
      {"<[SGVs", "invalid GNUStep base64 data (expected ']') at line 0 character 6"},
      {"<[SGVs]x", "invalid GNUStep base64 data (expected '>') at line 0 character 8"},
      {"<[QQ]>", "invalid GNUStep base64 data: illegal base64 data at input byte 0 at line 0 character 6"},
      {"\n\xe2\x82\xac x", "missing = in dictionary at line 1 character 5"},  // columns count bytes
      {std::string("\xff\xfe" "a\0", 4), "no error"},
      {std::string("\xff\xfe" "a\0b", 5), "truncated utf16"},
  };
  for (const Case& c : cases) {
    std::string got = ReadError(c.doc);
    EXPECT_EQ(got, c.want == "no error" ? c.want : pre + c.want) << c.doc;
  }
  EXPECT_TRUE(ReadError("<*I5x>").starts_with(pre + "strconv.ParseUint: parsing \"5x\": invalid syntax"));
  EXPECT_TRUE(ReadError("<*Dyesterday>").starts_with(pre + "parsing time \"yesterday\""));
  // The document is 13 bytes long, so the position reported is just past the closing >.
  EXPECT_TRUE(ReadError("<*Dyesterday>").ends_with(" at line 0 character 13"));
}

TEST(TextReader, UTF16) {
  auto utf16 = [](std::u16string_view s, bool little, bool bom) {
    std::string out;
    if (bom) out += little ? "\xff\xfe" : "\xfe\xff";
    for (char16_t u : s) {
      char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      // Braces make a string of these two characters; parentheses would mean a count and a
      // character.
      out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  };
  // Without a byte order mark only the bytes tell the order: the opening brace is 7b 00 in
  // little-endian and 00 7b in big-endian.
  for (bool little : {false, true}) {
    for (bool bom : {false, true}) {
      Parsed p = Read(utf16(u"{k = \"\u00e9\U0001F600\";}", little, bom));
      ASSERT_TRUE(p.node) << p.node.error().Message();
      // The last character takes two UTF-16 units, d83d and de00, which must join into one
      // four-byte UTF-8 sequence.
      EXPECT_EQ(Text(Dict(*p.node).values[0]), "\xc3\xa9\xf0\x9f\x98\x80");
    }
  }
}

TEST(TextReader, DeepNestingFailsCleanly) {
  // Exactly kMaxDepth levels are still accepted. The next check goes far past that and must fail
  // at the 513th parenthesis, not at the end of input.
  EXPECT_TRUE(Read(std::string(kMaxDepth, '(') + std::string(kMaxDepth, ')')).node);
  EXPECT_EQ(ReadError(std::string(100000, '(')),
            "plist: error parsing text property list: nesting deeper than 512 levels at line 0 character 513");
}

TEST(TextReader, RoundTrip) {
  auto d = std::make_shared<cfDictionary>();
  // Gathers the characters the writer treats differently: raw tab and line break, escaped quote
  // and backslash, octal, \U, raw UTF-8, and a // that must not start a comment.
  d->Add("text", Str("x\ty\n\"\\ \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 //"));
  d->Add("n", cfNumber::Signed(-7));
  d->Add("r", std::make_shared<cfReal>(true, 0.1));
  d->Add("t", std::make_shared<cfBoolean>(true));
  // The length is given because the data begins with a zero byte, which would end a plain literal
  // at once.
  d->Add("data", std::make_shared<cfData>(std::string("\0\xff\x10", 3)));
  d->Add("when", std::make_shared<cfDate>(base::Time::FromUnix(1700000000, 0, base::UTC())));
  d->Add("list", std::make_shared<cfArray>(std::vector<Node>{Str("a"), std::make_shared<cfDictionary>()}));
  for (std::string indent : {"", "\t"}) {
    // GNUstep is used because OpenStep would hand the number, real, boolean and date back as plain
    // texts.
    Parsed p = Read(Write(d, Format::kGNUStep, indent));
    ASSERT_TRUE(p.node) << p.node.error().Message();
    EXPECT_EQ(p.format, Format::kGNUStep);
    testing::ExpectSameScalars(Dict(*p.node), *d);
  }
}

}  // namespace
}  // namespace common::plist::texttest
