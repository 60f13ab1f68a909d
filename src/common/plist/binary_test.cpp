#include "common/plist/binary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace common::plist {
namespace {

std::string Hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

std::string Unhex(std::string_view h) {
  std::string out;
  int hi = -1;
  for (char c : h) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::string Encode(const Node& root) {
  base::io::StringWriter w;
  base::Error err = bplistGenerator(w).generateDocument(root);
  EXPECT_FALSE(err) << err.Message();
  return w.Take();
}

// Object table of a document (between the header and the offset table).
std::string Objects(const std::string& doc) {
  uint64_t table = 0;
  for (int i = 0; i < 8; ++i) table = (table << 8) | static_cast<unsigned char>(doc[doc.size() - 8 + i]);
  return doc.substr(8, table - 8);
}

// The trailer: sizes 1 and 1, n objects, top 0, table at the given offset.
std::string Trailer(int n, int table) {
  return Unhex("00 00 00 00 00 00 01 01") + std::string(7, '\0') + static_cast<char>(n) + std::string(8, '\0') +
         std::string(7, '\0') + static_cast<char>(table);
}

base::Result<Node> Parse(std::string doc) {
  return bplistParser(std::make_shared<const std::string>(std::move(doc))).parseDocument();
}

std::string ParseError(std::string doc) {
  auto r = Parse(std::move(doc));
  if (r) return "no error";
  return r.error().Message();
}

Node Str(std::string s) { return std::make_shared<cfString>(std::move(s)); }

TEST(BinaryWriter, WholeDocuments) {
  EXPECT_EQ(Hex(Encode(std::make_shared<cfBoolean>(true))),
            Hex("bplist00" + Unhex("09 08") + Trailer(1, 9)));

  auto d = std::make_shared<cfDictionary>();
  d->Add("a", cfNumber::Unsigned(1));
  EXPECT_EQ(Hex(Encode(d)), Hex(Unhex("62 70 6c 69 73 74 30 30 d1 01 02 51 61 10 01 08 0b 0d") + Trailer(3, 0x0f)));

  // Keys are sorted; the key "a" and the element "a" share object 1, the key
  // "b" and the value "b" share object 2.
  auto d2 = std::make_shared<cfDictionary>();
  d2->Add("b", std::make_shared<cfArray>(std::vector<Node>{cfNumber::Unsigned(1), Str("a")}));
  d2->Add("a", Str("b"));
  std::string doc = Encode(d2);
  EXPECT_EQ(doc.size(), 59u);
  EXPECT_EQ(Hex(doc), Hex("bplist00" + Unhex("d2 01 02 02 03 51 61 51 62 a2 04 01 10 01 08 0d 0f 11 14") +
                          Trailer(5, 0x16)));
  EXPECT_EQ(d2->keys, (std::vector<cfKey>{"a", "b"}));

  // Booleans are never looked up: both references name the second true.
  auto arr = std::make_shared<cfArray>(
      std::vector<Node>{std::make_shared<cfBoolean>(true), std::make_shared<cfBoolean>(true)});
  EXPECT_EQ(Hex(Objects(Encode(arr))), "a2 02 02 09 09");

  // An empty slot is left out.
  auto holes = std::make_shared<cfArray>(std::vector<Node>{nullptr, Str("x"), nullptr});
  EXPECT_EQ(Hex(Objects(Encode(holes))), "a1 01 51 78");
}

TEST(BinaryWriter, Scalars) {
  struct Case {
    Node node;
    std::string hex;
  };
  auto date = [](int64_t sec) { return std::make_shared<cfDate>(base::Time::FromUnix(sec, 0, base::UTC())); };
  std::vector<Case> cases = {
      {cfNumber::Unsigned(255), "10 ff"},
      {cfNumber::Unsigned(256), "11 01 00"},
      {cfNumber::Unsigned(65536), "12 00 01 00 00"},
      {cfNumber::Unsigned(4294967296ULL), "13 00 00 00 01 00 00 00 00"},
      {cfNumber::Signed(-1), "13 ff ff ff ff ff ff ff ff"},
      {cfNumber::Unsigned(1ULL << 63), "14 00 00 00 00 00 00 00 00 80 00 00 00 00 00 00 00"},
      {cfNumber::Signed(INT64_MAX), "13 7f ff ff ff ff ff ff ff"},
      {cfNumber::Signed(5), "10 05"},
      {Str("abc"), "53 61 62 63"},
      {Str("\xc3\xa9"), "61 00 e9"},
      {Str("\xf0\x9f\x98\x80"), "62 d8 3d de 00"},
      {Str("a\xff"), "62 00 61 ff fd"},  // invalid UTF-8 takes the UTF-16 form
      {std::make_shared<cfReal>(true, 1.5), "23 3f f8 00 00 00 00 00 00"},
      {std::make_shared<cfReal>(false, 1.5), "22 3f c0 00 00"},
      {date(978307200), "33 00 00 00 00 00 00 00 00"},
      {std::make_shared<cfUID>(5), "80 05"},
      {std::make_shared<cfUID>(300), "81 01 2c"},
      {std::make_shared<cfUID>(70000), "83 00 01 11 70"},
      {std::make_shared<cfData>(std::string("\x01\x02", 2)), "42 01 02"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Hex(Objects(Encode(c.node))), c.hex) << c.node->typeName();
  }
  EXPECT_EQ(Hex(Objects(Encode(Str(std::string(14, 'x'))))).substr(0, 3), "5e ");
  EXPECT_EQ(Hex(Objects(Encode(Str(std::string(15, 'x'))))).substr(0, 8), "5f 10 0f");
}

// A date reads back as its whole seconds since 1970, cut toward zero, from
// the tree's writer and from the records' alike: never rounded past them
// (a double's step near the year 9999 is some 30 microseconds), and never
// a date that has no text form.
TEST(BinaryWriter, DatesReadBackCutTowardZeroNeverPast) {
  struct Case {
    const char* date;
    const char* back;  // "" when the writer refuses it
  };
  const Case cases[] = {
      {"9999-12-31T23:59:59.99999Z", "9999-12-31T23:59:59Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"5000-06-30T12:00:00.9999999Z", "5000-06-30T12:00:00Z"},
      {"2099-01-01T00:00:00.5Z", "2099-01-01T00:00:00Z"},
      {"2001-01-01T00:00:00.999999999Z", "2001-01-01T00:00:00Z"},
      {"1970-01-01T00:00:00.75Z", "1970-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", "1970-01-01T00:00:00Z"},
      {"1969-12-31T23:59:58.000000001Z", "1969-12-31T23:59:59Z"},
      {"0000-01-01T00:00:00.000000001Z", "0000-01-01T00:00:01Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
  };
  auto text = [](const base::Time& t) { return t.UTC().Format(base::kRFC3339Nano); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    auto t = base::Parse(base::kRFC3339Nano, c.date);
    ASSERT_TRUE(t) << t.error().Message();
    auto tree = Parse(Encode(std::make_shared<cfDate>(*t)));
    ASSERT_TRUE(tree) << tree.error().Message();
    EXPECT_EQ(text(static_cast<cfDate&>(**tree).value), c.back);
    const std::map<std::string, base::Time> record{{"at", *t}};
    auto bytes = Marshal(record, Format::kBinary);
    ASSERT_TRUE(bytes) << bytes.error().Message();
    std::map<std::string, base::Time> back;
    ASSERT_FALSE(Unmarshal(*bytes, back).err);
    EXPECT_EQ(text(back["at"]), c.back);
  }
  for (int64_t sec : {base::kLastTextSecond + 1, base::kFirstTextSecond - 1}) {
    SCOPED_TRACE(sec);
    const base::Time t = base::Time::FromUnix(sec, 0, base::UTC());
    base::io::StringWriter w;
    base::Error err = bplistGenerator(w).generateDocument(std::make_shared<cfDate>(t));
    EXPECT_NE(err.Message().find("only years 0 to 9999 have a text form"), std::string::npos) << err.Message();
    auto bytes = Marshal(std::map<std::string, base::Time>{{"at", t}}, Format::kBinary);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().Message().find("only years 0 to 9999"), std::string::npos) << bytes.error().Message();
  }
}

TEST(BinaryWriter, ReferenceWidthFollowsObjectCount) {
  // The writer writes references at the width the last documents of its
  // tables needed (the widest at first, a narrower one after eight
  // narrower documents) and lays the document out again where the count of
  // objects needs another width, or writes it again where its indexes do
  // not fit: here narrower, wider within the width (256 objects take two
  // bytes, their indexes one) and past it, by one index (257 and 65,537
  // objects) and by more. Numbers in lists of up to 16, so that the lists'
  // references lie among the numbers' bytes, and a text where they leave
  // one object over.
  bplistGenerator::tables kept;
  std::vector<uint64_t> counts(9, 255);  // from 4 bytes to 1
  for (uint64_t c : {256, 65536}) counts.push_back(c);  // 1 to 2, 2 to 4, laid out again
  counts.insert(counts.end(), 8, 300);  // 4 to 2
  counts.push_back(65537);              // 2 bytes cannot hold its last index: written again
  counts.insert(counts.end(), 8, 300);
  counts.push_back(65538);
  counts.insert(counts.end(), 8, 255);
  counts.push_back(257);                // 1 to 2, written again
  counts.insert(counts.end(), 8, 255);
  for (uint64_t c : {258, 65535, 1}) counts.push_back(c);
  for (uint64_t objects : counts) {
    uint64_t numbers = 0;
    while (1 + (numbers + 16) / 16 + numbers + 1 <= objects) ++numbers;
    const uint64_t pad = objects - (1 + (numbers + 15) / 16 + numbers);
    ASSERT_LE(pad, 1u) << objects;
    auto root = std::make_shared<cfArray>();
    for (uint64_t i = 0; i < numbers; ++i) {
      if (i % 16 == 0) root->values.push_back(std::make_shared<cfArray>());
      static_cast<cfArray&>(*root->values.back()).values.push_back(cfNumber::Unsigned(1000 + i));
    }
    if (pad == 1) root->values.push_back(Str("pad"));
    base::io::StringWriter w;
    base::Error err = bplistGenerator(w, &kept).generateDocument(root);
    ASSERT_FALSE(err) << err.Message();
    const std::string& doc = w.str();
    EXPECT_EQ(static_cast<int>(doc[doc.size() - 25]), objects <= 255 ? 1 : objects <= 65535 ? 2 : 4) << objects;
    auto back = Parse(doc);
    ASSERT_TRUE(back) << objects << ": " << back.error().Message();
    uint64_t next = 1000;
    std::vector<Node> lists = static_cast<cfArray&>(**back).values;
    if (pad == 1) {
      ASSERT_FALSE(lists.empty()) << objects;
      ASSERT_EQ(lists.back()->kind(), cfValue::Kind::kString) << objects;
      EXPECT_EQ(static_cast<cfString&>(*lists.back()).text(), "pad") << objects;
      lists.pop_back();
    }
    for (const Node& list : lists) {
      ASSERT_EQ(list->kind(), cfValue::Kind::kArray) << objects;
      for (const Node& n : static_cast<cfArray&>(*list).values) {
        ASSERT_EQ(n->kind(), cfValue::Kind::kNumber) << objects;
        ASSERT_EQ(static_cast<cfNumber&>(*n).value, next++) << objects;
      }
    }
    EXPECT_EQ(next, 1000 + numbers) << objects;
  }
}

TEST(BinaryWriter, DestinationErrorEndsEncoding) {
  struct Failing : base::io::Writer {
    size_t room = 10;
    base::io::IOResult Write(std::string_view p) override {
      if (p.size() > room) {
        size_t n = room;
        room = 0;
        return {n, base::New("disk full")};
      }
      room -= p.size();
      return {p.size(), {}};
    }
  } w;
  auto d = std::make_shared<cfDictionary>();
  d->Add("key", Str("value"));
  base::Error err = bplistGenerator(w).generateDocument(d);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "disk full");
}

TEST(BinaryReader, RoundTripsEveryKind) {
  auto d = std::make_shared<cfDictionary>();
  d->Add("int", cfNumber::Signed(-42));
  d->Add("big", cfNumber::Unsigned(UINT64_MAX));
  d->Add("real", std::make_shared<cfReal>(true, 0.1));
  d->Add("single", std::make_shared<cfReal>(false, 0.25));
  d->Add("t", std::make_shared<cfBoolean>(true));
  d->Add("uid", std::make_shared<cfUID>(70000));
  d->Add("data", std::make_shared<cfData>(std::string("\0\1\2", 3)));
  d->Add("date", std::make_shared<cfDate>(base::Time::FromUnix(1700000000, 0, base::UTC())));
  d->Add("text", Str("h\xc3\xa9llo \xf0\x9f\x98\x80"));
  d->Add("list", std::make_shared<cfArray>(std::vector<Node>{Str("x"), std::make_shared<cfDictionary>()}));
  auto r = Parse(Encode(d));
  ASSERT_TRUE(r) << r.error().Message();
  auto& back = static_cast<cfDictionary&>(**r);
  ASSERT_EQ(back.keys, d->keys);  // d was sorted by the write
  for (size_t i = 0; i < d->keys.size(); ++i) {
    const cfValue& a = *d->values[i];
    const cfValue& b = *back.values[i];
    ASSERT_EQ(a.kind(), b.kind()) << d->keys[i];
    if (a.kind() != cfValue::Kind::kArray && a.kind() != cfValue::Kind::kDictionary) {
      EXPECT_TRUE(a.hash() == b.hash() || a.kind() == cfValue::Kind::kDate) << d->keys[i];
    }
  }
  auto& date = static_cast<cfDate&>(*back.values[2]);
  ASSERT_EQ(back.keys[2], "date");
  EXPECT_EQ(date.value.Unix(), 1700000000);
}

TEST(BinaryReader, Leniencies) {
  std::string one_true = "bplist00" + Unhex("09 08") + Trailer(1, 9);
  // Version 01 passes like 00.
  std::string v01 = one_true;
  v01[7] = '1';
  EXPECT_TRUE(Parse(v01));
  // An object offset inside the header is not refused: offset 5 reads "t0" -
  // 0x74 is no marker, so it fails on the atom, not on the offset.
  std::string in_header = one_true;
  in_header[9] = 5;
  EXPECT_EQ(ParseError(in_header),
            "plist: error parsing binary property list: unexpected atom 0x74 at offset 0x5");
  // Non-ASCII bytes in an ASCII text are taken as they are.
  auto r = Parse("bplist00" + Unhex("52 c3 a9 08") + Trailer(1, 11));
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<cfString&>(**r).text(), "\xc3\xa9");
  // The count's integer marker is read for its size only.
  r = Parse("bplist00" + Unhex("5f 40 02 61 62 08") + Trailer(1, 13));
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<cfString&>(**r).text(), "ab");
  // Repeated keys stay, in document order.
  r = Parse("bplist00" + Unhex("d2 01 01 02 03 51 61 10 01 10 02 08 0d 0f 11") + Trailer(4, 19));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(static_cast<cfDictionary&>(**r).keys, (std::vector<cfKey>{"a", "a"}));
}

TEST(BinaryReader, Values) {
  // 8-byte integers: top bit clear is unsigned, set is signed.
  auto r = Parse("bplist00" + Unhex("13 7f ff ff ff ff ff ff ff 08") + Trailer(1, 17));
  ASSERT_TRUE(r);
  EXPECT_FALSE(static_cast<cfNumber&>(**r).signed_);
  r = Parse("bplist00" + Unhex("13 80 00 00 00 00 00 00 00 08") + Trailer(1, 17));
  ASSERT_TRUE(r);
  EXPECT_TRUE(static_cast<cfNumber&>(**r).signed_);
  EXPECT_EQ(static_cast<int64_t>(static_cast<cfNumber&>(**r).value), INT64_MIN);

  // Dates lose their fraction, cut toward zero after moving to 1970.
  r = Parse("bplist00" + Unhex("33 3f e0 00 00 00 00 00 00 08") + Trailer(1, 17));  // 0.5
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<cfDate&>(**r).value.Unix(), 978307200);  // 2001-01-01T00:00:00Z
  r = Parse("bplist00" + Unhex("33 bf e0 00 00 00 00 00 00 08") + Trailer(1, 17));  // -0.5
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<cfDate&>(**r).value.Unix(), 978307199);  // 2000-12-31T23:59:59Z

  // Two references to one dictionary give one node, parsed once.
  r = Parse("bplist00" + Unhex("a2 01 01 d0 08 0b") + Trailer(2, 12));
  ASSERT_TRUE(r) << r.error().Message();
  auto& arr = static_cast<cfArray&>(**r);
  EXPECT_EQ(arr.values[0], arr.values[1]);

  // 8-byte references.
  std::string doc = "bplist00" + Unhex("a1 00 00 00 00 00 00 00 01 09 08 11") + Unhex("00 00 00 00 00 00 01 08") +
                    std::string(7, '\0') + "\x02" + std::string(8, '\0') + std::string(7, '\0') + "\x12";
  r = Parse(doc);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(static_cast<cfBoolean&>(*static_cast<cfArray&>(**r).values[0]).value);

  // UTF-16 with an unpaired surrogate.
  r = Parse("bplist00" + Unhex("62 d8 3d 00 41 08") + Trailer(1, 13));
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<cfString&>(**r).text(), "\xef\xbf\xbd" "A");
}

TEST(BinaryReader, Errors) {
  const std::string pre = "plist: error parsing binary property list: ";
  std::string one_true = "bplist00" + Unhex("09 08") + Trailer(1, 9);
  auto with = [&](size_t at, std::string bytes) {
    std::string d = one_true;
    d.replace(at, bytes.size(), bytes);
    return d;
  };
  auto trailer = [](int osize, int rsize, uint64_t n, uint64_t top, uint64_t table) {
    std::string t(32, '\0');
    t[6] = static_cast<char>(osize);
    t[7] = static_cast<char>(rsize);
    for (int i = 0; i < 8; ++i) {
      t[8 + i] = static_cast<char>(n >> (56 - 8 * i));
      t[16 + i] = static_cast<char>(top >> (56 - 8 * i));
      t[24 + i] = static_cast<char>(table >> (56 - 8 * i));
    }
    return t;
  };
  struct Case {
    std::string doc, want;
  };
  std::vector<Case> cases = {
      {one_true.substr(0, 39), "not enough data"},
      {with(0, "xplist"), "incomprehensible magic"},
      {with(6, "10"), "unexpected version 10"},
      {with(6, "0/"), "unexpected version 255"},
      {"bplist00" + Unhex("09 08") + trailer(1, 1, 1, 0, 10), "offset table beyond beginning of trailer (0xa, trailer@0xa)"},
      {"bplist00" + Unhex("09 08") + trailer(1, 1, 1, 0, 8), "offset table begins inside header (0x8)"},
      {"bplist00" + Unhex("09 08 00") + trailer(1, 1, 1, 0, 9), "garbage between offset table and trailer"},
      {"bplist00" + Unhex("09 08") + trailer(0, 1, 1, 0, 9), "garbage between offset table and trailer"},
      {"bplist00" + Unhex("09 08") + trailer(1, 1, 2, 0, 9), "offset table isn't long enough to address every object"},
      {"bplist00" + Unhex("09 08") + trailer(1, 1, UINT64_MAX, 0, 9),
       "offset table isn't long enough to address every object"},
      {"bplist00" + Unhex("09 08 08") + trailer(1, 0, 2, 0, 9),
       "more objects (2) than object ref size (0 bytes) can support"},
      {"bplist00" + std::string(250, '\x09') + Unhex("08") + trailer(1, 1, 1, 0, 258),
       "offset size isn't big enough to address entire file"},
      {"bplist00" + Unhex("09 08") + trailer(1, 1, 1, 1, 9), "top object #1 is out of range (only 1 exist)"},
      {"bplist00" + Unhex("a1 05 08") + Trailer(1, 10), "invalid object#5 (max 1)"},
      {"bplist00" + Unhex("09 09") + Trailer(1, 9), "object#0 starts beyond beginning of object table (0x9, table@0x9)"},
      {"bplist00" + Unhex("0f 08") + Trailer(1, 9), "unexpected atom 0x0f at offset 0x8"},
      {"bplist00" + Unhex("70 08") + Trailer(1, 9), "unexpected atom 0x70 at offset 0x8"},
      {"bplist00" + Unhex("21 00 00 08") + Trailer(1, 11), "illegal float size"},
      {"bplist00" + Unhex("15 00 08") + Trailer(1, 10), "illegal integer size"},
      {"bplist00" + Unhex("88 00 08") + Trailer(1, 10), "illegal integer size"},
      {"bplist00" + Unhex("43 00 08") + Trailer(1, 10), "data@0x8 too long (3 bytes, max is 1)"},
      {"bplist00" + Unhex("4f 13 ff ff ff ff ff ff ff ff 08") + Trailer(1, 18),
       "data@0x8 too long (18446744073709551615 bytes, max is 0)"},
      {"bplist00" + Unhex("53 00 08") + Trailer(1, 10), "ascii string@0x8 too long (3 bytes, max is 1)"},
      {"bplist00" + Unhex("62 00 41 08") + Trailer(1, 11), "utf16 string@0x8 too long (4 bytes, max is 2)"},
      {"bplist00" + Unhex("a3 00 08") + Trailer(1, 10), "list@0x9 length (3) puts its end beyond the offset table at 0xa"},
      {"bplist00" + Unhex("a1 00 08") + Trailer(1, 10), "self-referential collection@0x8 (0x8 > 0x8) cannot be deserialized"},
      {"bplist00" + Unhex("d1 01 02 10 01 51 61 08 0b 0d") + Trailer(3, 15),
       "dictionary@0x8 contains non-string key at index 0"},
      {"bplist00" + Unhex("d2 01 02 01 03 51 61 10 01 10 02 08 0d 0f 11") + Trailer(4, 19),
       "dictionary@0x8 contains non-string key at index 1"},
      // Non-empty lists whose references take no room are refused up front.
      {"bplist00" + Unhex("af 13 7f ff ff ff ff ff ff ff 08") + trailer(1, 0, 1, 0, 18),
       "list@0x12 length (9223372036854775807) has no room for its object references (object ref size 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.doc), pre + c.want);
  // A one-object document with references of no width stays valid.
  EXPECT_TRUE(Parse("bplist00" + Unhex("a0 08") + trailer(1, 0, 1, 0, 9)));
}

TEST(BinaryReader, SharedCollectionsCannotMultiplyWithoutEnd) {
  // Object i is the array (i+1, i+1): 40 objects stand for 2^40 values.
  std::string objs, offs;
  const int n = 40;
  for (int i = 0; i < n; ++i) {
    offs.push_back(static_cast<char>(8 + 3 * i));
    objs += std::string("\xa2") + static_cast<char>(i + 1) + static_cast<char>(i + 1);
  }
  offs.push_back(static_cast<char>(8 + 3 * n));
  objs += "\x09";
  std::string doc = "bplist00" + objs + offs + Trailer(n + 1, static_cast<int>(8 + objs.size()));
  std::string err = ParseError(doc);
  EXPECT_TRUE(err.starts_with("plist: error parsing binary property list: list@0x")) << err;
  EXPECT_NE(err.find("expands to more than"), std::string::npos) << err;
}

TEST(BinaryReader, DeepNestingFailsCleanly) {
  // Arrays nested n deep: object i is an array holding object i+1.
  auto nested = [](int n) {
    std::string objs, offs;
    for (int i = 0; i < n; ++i) {
      offs += Unhex("00 00");
      offs[offs.size() - 2] = static_cast<char>((8 + 3 * i) >> 8);
      offs[offs.size() - 1] = static_cast<char>((8 + 3 * i) & 0xFF);
      objs += Unhex("a1 00 00");
      objs[objs.size() - 2] = static_cast<char>((i + 1) >> 8);
      objs[objs.size() - 1] = static_cast<char>((i + 1) & 0xFF);
    }
    objs += "\x09";
    offs += Unhex("00 00");
    offs[offs.size() - 2] = static_cast<char>((8 + 3 * n) >> 8);
    offs[offs.size() - 1] = static_cast<char>((8 + 3 * n) & 0xFF);
    std::string t(32, '\0');
    t[6] = 2;
    t[7] = 2;
    uint64_t count = n + 1, table = 8 + objs.size();
    for (int i = 0; i < 8; ++i) {
      t[8 + i] = static_cast<char>(count >> (56 - 8 * i));
      t[24 + i] = static_cast<char>(table >> (56 - 8 * i));
    }
    return "bplist00" + objs + offs + t;
  };
  EXPECT_TRUE(Parse(nested(kMaxDepth)));
  EXPECT_EQ(ParseError(nested(kMaxDepth + 1)),
            "plist: error parsing binary property list: collection@0x608 nested too deeply (more than 512 levels)");
}

}  // namespace
}  // namespace common::plist
