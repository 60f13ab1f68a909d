#include "base/json/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "base/format.h"
#include "base/golden_testing.h"
#include "base/reflect/reflect_testing.h"
#include "base/testdata_testing.h"

namespace jsontest {

struct Trigger {
  std::optional<std::string> Type;
  std::optional<int64_t> Delay;
};
QK_RECORD(Trigger, QK_FIELD(Type, "json:\"type,omitempty\""), QK_FIELD(Delay, "json:\"delay,omitempty\""))
QK_DEFINE_RECORD(Trigger)

struct Stamp {
  std::optional<std::string> Source;
  std::optional<base::Time> Created;
};
QK_RECORD(Stamp, QK_FIELD(Source, "json:\"source,omitempty\""), QK_FIELD(Created, "json:\"created,omitempty\""))
QK_DEFINE_RECORD(Stamp)

struct Event {
  Stamp stamp;
  std::optional<std::string> UniqueID;
  std::optional<std::string> Name;
  std::optional<bool> Enabled;
  std::optional<std::vector<std::string>> AccessRights;  // required list
  std::optional<std::vector<std::string>> Behaviours;
  std::optional<std::vector<std::shared_ptr<Trigger>>> Triggers;
  std::shared_ptr<Trigger> Primary;
  std::optional<std::map<std::string, int64_t>> Counts;
  std::optional<double> Latitude;
  std::optional<std::vector<uint8_t>> Data;
  std::string cache;
};
QK_RECORD(Event, QK_EMBED(stamp), QK_FIELD(UniqueID, "json:\"uniqueID,omitempty\" plist:\"unique ID\""),
          QK_FIELD(Name, "json:\"name,omitempty\""), QK_FIELD(Enabled, "json:\"enabled,omitempty\""),
          QK_FIELD(AccessRights, "json:\"accessRights\""), QK_FIELD(Behaviours, "json:\"behaviours,omitempty\""),
          QK_FIELD(Triggers, "json:\"triggers,omitempty\""), QK_FIELD(Primary, "json:\"primary,omitempty\""),
          QK_FIELD(Counts, "json:\"counts,omitempty\""), QK_FIELD(Latitude, "json:\"latitude,omitempty\""),
          QK_FIELD(Data, "json:\"data,omitempty\""), QK_HIDDEN(cache))
QK_DEFINE_RECORD(Event)

struct Plain {
  bool B = false;
  int8_t I8 = 0;
  uint16_t U16 = 0;
  int64_t I = 0;
  float F32 = 0;
  double F = 0;
  std::string S;
  std::vector<int> L;
  std::array<int, 2> A{};
  std::map<std::string, std::string> M;
  std::string Skipped;
  int64_t Omitted = 0;
};
QK_RECORD(Plain, QK_FIELD(B), QK_FIELD(I8), QK_FIELD(U16), QK_FIELD(I, "json:\"i\""), QK_FIELD(F32),
          QK_FIELD(F, "json:\"f\""), QK_FIELD(S, "json:\"s\""), QK_FIELD(L), QK_FIELD(A), QK_FIELD(M),
          QK_FIELD(Skipped, "json:\"-\""), QK_FIELD(Omitted, "json:\"omitted,omitempty\""))
QK_DEFINE_RECORD(Plain)

// A record far larger than the text that fills it: "{}" is 2 bytes of a
// list but 512 bytes of its items.
struct Wide {
  std::array<int64_t, 64> cells{};
};
QK_RECORD(Wide, QK_FIELD(cells, "json:\"c\""))
QK_DEFINE_RECORD(Wide)


// A value that decodes its own text, as a second decode inside the one
// that reads it.
struct Inner {
  std::vector<std::string> texts;
  base::Error UnmarshalJSON(std::string_view data) { return base::json::Unmarshal(data, texts); }
};
QK_RECORD(Inner)
QK_DEFINE_RECORD(Inner)

// A value with its own text form.
struct Day {
  int64_t code = 0;
  base::Result<std::string> MarshalText() const {
    if (code == 1) return std::string("monday");
    return std::unexpected(base::New("unknown day"));
  }
  base::Error UnmarshalText(std::string_view s) {
    if (s != "monday") return base::Errorf("unknown enumeration: %T / %q", this, s);
    code = 1;
    return {};
  }
  auto operator<=>(const Day&) const = default;
};
QK_NAMED(Day, code)

// Maps keyed by integers, inside a record.
struct Keyed {
  std::map<int8_t, std::string> Small;
  std::map<uint64_t, bool> Wide;
};
QK_RECORD(Keyed, QK_FIELD(Small), QK_FIELD(Wide))
QK_DEFINE_RECORD(Keyed)

struct WithDay {
  std::optional<Day> When;
  std::vector<Day> Days;
  std::map<std::string, Day> ByName;
};
QK_RECORD(WithDay, QK_FIELD(When, "json:\"when,omitempty\""), QK_FIELD(Days, "json:\"days,omitempty\""),
          QK_FIELD(ByName, "json:\"byName,omitempty\""))
QK_DEFINE_RECORD(WithDay)

// Member names that fold beyond ASCII: "k" with the Kelvin sign, "s" with
// the long s.
struct Folded {
  std::string Kind;
  std::string Size;
};
QK_RECORD(Folded, QK_FIELD(Kind, "json:\"kind\""), QK_FIELD(Size, "json:\"size\""))
QK_DEFINE_RECORD(Folded)

// Promotion: the outer field hides the embedded one; two embedded fields of
// the same name at one depth cancel unless one is tagged.
struct Left {
  std::string X;
  std::string Both;
  std::string Tagged;
};
QK_RECORD(Left, QK_FIELD(X), QK_FIELD(Both), QK_FIELD(Tagged, "json:\"T\""))
QK_DEFINE_RECORD(Left)
struct Right {
  std::string Both;
  std::string T;
  std::string R;
};
QK_RECORD(Right, QK_FIELD(Both), QK_FIELD(T), QK_FIELD(R))
QK_DEFINE_RECORD(Right)
struct Promoted {
  Left left;
  std::shared_ptr<Right> right;
  std::string X;
};
QK_RECORD(Promoted, QK_EMBED(left), QK_EMBED(right), QK_FIELD(X))
QK_DEFINE_RECORD(Promoted)

// Member names that differ only in case: the exact one must win.
struct Cased {
  std::string Lower;
  std::string Upper;
  std::string Label;
  std::string Tagged;
};
QK_RECORD(Cased, QK_FIELD(Lower, "json:\"name\""), QK_FIELD(Upper, "json:\"Name\""), QK_FIELD(Label),
          QK_FIELD(Tagged, "json:\"label\""))
QK_DEFINE_RECORD(Cased)

// Written as the trigger it stands for; its MarshalJSON is never asked.
struct Stand {
  std::shared_ptr<Trigger> trigger;
  base::reflect::Ref MarshalJSONValue() const { return trigger ? base::reflect::Ref::Of(*trigger) : base::reflect::Ref(); }
  base::Result<std::string> MarshalJSON() const { return std::string("\"unused\""); }
};
QK_RECORD(Stand)
QK_DEFINE_RECORD(Stand)

}  // namespace jsontest

namespace base::json {
namespace {

using jsontest::Event;
using reflect::Any;
using jsontest::Plain;
using jsontest::Trigger;
using ::testing::HasSubstr;

template <class T>
std::string M(const T& v) {
  auto r = Marshal(v);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r.value_or("");
}

Event FullEvent() {
  Event e;
  e.stamp.Source = "s";
  e.stamp.Created = Date(2024, Month::kMay, 1, 13, 45, 10, 500000000, FixedZone("", 2 * 3600));
  e.UniqueID = "id-1";
  e.Name = "";           // set but empty
  e.Enabled = false;     // set but false
  e.AccessRights = std::vector<std::string>{"r"};
  e.Behaviours = std::vector<std::string>{};  // set but empty list
  e.Triggers = std::vector<std::shared_ptr<Trigger>>{std::make_shared<Trigger>(), nullptr,
                                                     std::make_shared<Trigger>(Trigger{"once", 5})};
  e.Primary = std::make_shared<Trigger>(Trigger{"cron", std::nullopt});
  e.Counts = std::map<std::string, int64_t>{{"b", 2}, {"a", 1}};
  e.Latitude = 0.0;
  e.Data = std::vector<uint8_t>{0, 1, 2, 0xFF};
  e.cache = "never written";
  return e;
}

TEST(JSONTest, RecordRoundTripsUnchanged) {
  Event e = FullEvent();
  std::string text = M(e);
  EXPECT_EQ(text,
            R"({"source":"s","created":"2024-05-01T13:45:10.5+02:00","uniqueID":"id-1","name":"","enabled":false,)"
            R"("accessRights":["r"],"behaviours":[],"triggers":[{},null,{"type":"once","delay":5}],)"
            R"("primary":{"type":"cron"},"counts":{"a":1,"b":2},"latitude":0,"data":"AAEC/w=="})");
  Event back;
  ASSERT_FALSE(Unmarshal(text, back));
  EXPECT_EQ(M(back), text);
  ASSERT_TRUE(back.stamp.Created.has_value());
  EXPECT_EQ(back.stamp.Created->ZoneOffset(), 2 * 3600);
  EXPECT_TRUE(back.stamp.Created->Equal(*e.stamp.Created));
  ASSERT_EQ(back.Triggers->size(), 3u);
  EXPECT_EQ((*back.Triggers)[1], nullptr);
  EXPECT_EQ(back.cache, "");

  // The empty record: only the required list, written as null.
  EXPECT_EQ(M(Event{}), R"({"accessRights":null})");
  Event empty;
  ASSERT_FALSE(Unmarshal("{}", empty));
  EXPECT_FALSE(empty.AccessRights.has_value());
  ASSERT_FALSE(Unmarshal(R"({"accessRights":[]})", empty));
  EXPECT_EQ(M(empty), R"({"accessRights":[]})");
}

// Dates are read and written only in the years 0 to 9999 in UTC, the dates
// that the state file can write back: an offset may carry the text of a
// date in the year 0 or 9999 out of them, and such a text is refused, as is
// writing such a date.
TEST(JSONTest, DatesOnlyInTheYearsZeroTo9999OfUTC) {
  const struct {
    std::string text;
    std::string refusal;  // empty: read, and written back as the same instant
  } cases[] = {
      {"0000-01-01T00:00:00+00:01", "the year -1 in UTC"},
      {"9999-12-31T23:59:59-00:01", "the year 10000 in UTC"},
      {"0000-01-01T00:00:00Z", ""},
      {"0000-01-01T00:00:00-00:01", ""},
      {"9999-12-31T23:59:59Z", ""},
      {"9999-12-31T23:59:59.999999999+14:00", ""},
  };
  for (const auto& c : cases) {
    jsontest::Stamp stamp;
    Error err = Unmarshal(R"({"created":")" + c.text + R"("})", stamp);
    if (!c.refusal.empty()) {
      ASSERT_TRUE(err) << c.text;
      EXPECT_THAT(err.Message(), testing::HasSubstr(c.refusal)) << c.text;
      continue;
    }
    ASSERT_FALSE(err) << c.text << ": " << err.Message();
    auto text = Marshal(stamp);
    ASSERT_TRUE(text) << c.text << ": " << text.error().Message();
    EXPECT_EQ(*text, R"({"created":")" + c.text + R"("})");
  }
  for (const Time& when : {Date(0, Month::kJanuary, 1, 0, 0, 0, 0, FixedZone("", 60)),
                           Date(9999, Month::kDecember, 31, 23, 59, 59, 0, FixedZone("", -60))}) {
    jsontest::Stamp stamp;
    stamp.Created = when;
    EXPECT_FALSE(Marshal(stamp)) << when.Format(kRFC3339);
  }
}

TEST(JSONTest, DeepCopySharesNothing) {
  Event e = FullEvent();
  auto copy = DeepCopy(e);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(M(*copy), M(e));
  EXPECT_NE(copy->Primary.get(), e.Primary.get());
  EXPECT_EQ(copy->cache, "");  // hidden fields are not copied
}

TEST(JSONTest, ExactBytes) {
  struct Case {
    std::function<void(Plain&)> set;
    std::string want;
  };
  const std::string rest = R"("s":"","L":[],"A":[0,0],"M":{}})";
  const std::string head = R"({"B":false,"I8":0,"U16":0,"i":0,"F32":0,)";
  const Case cases[] = {
      {[](Plain& p) { p.F = 1e-7; }, head + R"("f":1e-7,)" + rest},
      {[](Plain& p) { p.F = 1e21; }, head + R"("f":1e+21,)" + rest},
      {[](Plain& p) { p.F = 1e20; }, head + R"("f":100000000000000000000,)" + rest},
      {[](Plain& p) { p.F = 100000; }, head + R"("f":100000,)" + rest},
      {[](Plain& p) { p.F = -0.0; }, head + R"("f":-0,)" + rest},
      {[](Plain& p) { p.F = 0.000001; }, head + R"("f":0.000001,)" + rest},
      {[](Plain& p) { p.F = 1.5e-10; }, head + R"("f":1.5e-10,)" + rest},
      {[](Plain& p) { p.F = 0.1 + 0.2; }, head + R"("f":0.30000000000000004,)" + rest},
  };
  for (const auto& c : cases) {
    Plain p;
    c.set(p);
    EXPECT_EQ(M(p), c.want);
  }
  Plain p;
  p.F32 = 0.1f;
  EXPECT_THAT(M(p), HasSubstr(R"("F32":0.1,)"));

  struct Text {
    std::string in, want;
  };
  const Text texts[] = {
      {"<&>", R"("\u003c\u0026\u003e")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"a\"b\\c\n\t\r\x01\x1f", R"("a\"b\\c\n\t\r\u0001\u001f")"},
      {"bad \xff byte, \xed\xa0\x80 surrogate", R"("bad \ufffd byte, \ufffd\ufffd\ufffd surrogate")"},
      {"caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
  };
  for (const auto& t : texts) EXPECT_EQ(Quote(t.in), t.want);
  // A byte that is escaped is found wherever it stands, in a run of sixteen
  // bytes looked at together or in the bytes that end the string.
  const Text escaped[] = {{"\"", R"(\")"}, {"<", R"(\u003c)"}, {"\n", R"(\n)"}, {"\xff", R"(\ufffd)"}};
  for (size_t n = 1; n <= 40; ++n) {
    for (size_t at = 0; at < n; ++at) {
      for (const Text& e : escaped) {
        std::string in(n, 'a'), want = "\"" + std::string(at, 'a') + e.want + std::string(n - at - 1, 'a') + "\"";
        in.replace(at, 1, e.in);
        EXPECT_EQ(Quote(in), want) << n << " " << at;
        EXPECT_EQ(M(in), want) << n << " " << at;
      }
    }
  }

  // The stream form ends with a newline.
  EXPECT_EQ(Encode(std::vector<int>{1}).value(), "[1]\n");
  // NaN is refused.
  Plain nan;
  nan.F = std::nan("");
  EXPECT_EQ(Marshal(nan).error().Message(), "json: unsupported value: NaN");
}

// Reals of both widths as Go writes them: the shortest digits that read back
// at the value's width, padded with zeros, exponent form outside [1e-6, 1e21).
// Every text reads back as the same bits, negative zero included.
TEST(JSONTest, RealsMatchTheGoldenTable) {
  auto rows = golden::ReadTable(std::string(base::testdata::kFolder) + "/reals.tsv");
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& f : rows) {
    ASSERT_EQ(f.size(), 3u);
    SCOPED_TRACE(f[0] + " " + f[1] + " " + f[2]);
    uint64_t bits = std::stoull(f[1], nullptr, 16);
    if (f[0] == "64") {
      double v = std::bit_cast<double>(bits);
      EXPECT_EQ(M(v), f[2]);
      double back = 1;
      ASSERT_FALSE(Unmarshal(f[2], back));
      EXPECT_EQ(std::bit_cast<uint64_t>(back), bits);
    } else {
      float v = std::bit_cast<float>(static_cast<uint32_t>(bits));
      EXPECT_EQ(M(v), f[2]);
      float back = 1;
      ASSERT_FALSE(Unmarshal(f[2], back));
      EXPECT_EQ(std::bit_cast<uint32_t>(back), bits);
    }
  }
}

// "-0" is an integer token, but a real or an any-value keeps its sign; an
// integer target is zero, and a value that keeps its own text keeps it.
TEST(JSONTest, NegativeZero) {
  double d = 1;
  ASSERT_FALSE(Unmarshal("-0", d));
  EXPECT_TRUE(d == 0 && std::signbit(d));
  ASSERT_FALSE(Unmarshal("0", d));
  EXPECT_FALSE(std::signbit(d));
  Plain p;
  ASSERT_FALSE(Unmarshal(R"({"F32":-0,"f":-0,"i":-0,"L":[-0,0]})", p));
  EXPECT_TRUE(std::signbit(p.F32));
  EXPECT_TRUE(std::signbit(p.F));
  EXPECT_EQ(p.I, 0);
  EXPECT_EQ(p.L, (std::vector<int>{0, 0}));
  Any a;
  ASSERT_FALSE(Unmarshal(R"([-0,0,{"x":-0},-0.0,-1])", a));
  EXPECT_EQ(M(a), R"([-0,0,{"x":-0},-0,-1])");
  // The written form of -0.0 reads back as itself, alone and in a record.
  p.F = -0.0;
  Plain back;
  ASSERT_FALSE(Unmarshal(M(p), back));
  EXPECT_TRUE(std::signbit(back.F));
  RawMessage raw;
  ASSERT_FALSE(Unmarshal("[-0, 0]", raw));
  EXPECT_EQ(raw.text, "[-0,0]");
}

TEST(JSONTest, Promotion) {
  jsontest::Promoted p;
  p.left.X = "hidden";
  p.left.Both = "cancelled";
  p.left.Tagged = "left";
  p.X = "outer";
  // The outer X hides the embedded one; the two Both cancel out; the tagged
  // T wins over the untagged one. The absent embedded pointer adds nothing.
  EXPECT_EQ(M(p), R"({"T":"left","X":"outer"})");
  p.right = std::make_shared<jsontest::Right>(jsontest::Right{"b", "right", "r"});
  EXPECT_EQ(M(p), R"({"T":"left","R":"r","X":"outer"})");
  // Decoding makes the embedded pointer for a promoted field.
  jsontest::Promoted d;
  ASSERT_FALSE(Unmarshal(R"({"T":"t","X":"x","Both":"b"})", d));
  EXPECT_EQ(d.left.Tagged, "t");
  EXPECT_EQ(d.X, "x");
  EXPECT_EQ(d.left.Both, "");
  EXPECT_EQ(d.right, nullptr);
  ASSERT_FALSE(Unmarshal(R"({"R":"r"})", d));
  ASSERT_NE(d.right, nullptr);
  EXPECT_EQ(d.right->R, "r");
}

TEST(JSONTest, DecodeRules) {
  Event e;
  // Exact match first, then regardless of case; a repeat decodes over.
  ASSERT_FALSE(Unmarshal(R"({"NAME":"a","name":"b","UNIQUEID":"u"})", e));
  EXPECT_EQ(e.Name, "b");
  EXPECT_EQ(e.UniqueID, "u");
  // Unknown members are ignored, nested values included.
  ASSERT_FALSE(Unmarshal(R"({"nope":{"a":[1,{"b":2}]},"name":"c"})", e));
  EXPECT_EQ(e.Name, "c");
  // null leaves an optional absent.
  ASSERT_FALSE(Unmarshal(R"({"name":null,"triggers":null})", e));
  EXPECT_FALSE(e.Name.has_value());
  // Repeated nested records merge.
  ASSERT_FALSE(Unmarshal(R"({"primary":{"type":"a"},"primary":{"delay":3}})", e));
  ASSERT_TRUE(e.Primary);
  EXPECT_EQ(e.Primary->Type, "a");
  EXPECT_EQ(e.Primary->Delay, 3);
  // Invalid UTF-8 and lone surrogates become U+FFFD; pairs decode.
  ASSERT_FALSE(Unmarshal("{\"name\":\"a\xff\\ud800b\\udc00c\\ud83d\\ude00\"}", e));
  EXPECT_EQ(e.Name, "a\uFFFD\uFFFDb\uFFFDc\U0001F600");

  // Names that differ only in case, tagged or a field's own: each exact
  // name reaches its field; another spelling reaches the first in order.
  struct NameCase {
    std::string in;
    std::array<std::string, 4> want;  // name, Name, Label, label
  };
  const NameCase names[] = {
      {R"({"Name":"x"})", {"", "x", "", ""}},
      {R"({"name":"x"})", {"x", "", "", ""}},
      {R"({"NAME":"x"})", {"x", "", "", ""}},
      {R"({"label":"x"})", {"", "", "", "x"}},
      {R"({"Label":"x"})", {"", "", "x", ""}},
      {R"({"LABEL":"x"})", {"", "", "x", ""}},
      {R"({"label":"a","Label":"b","Name":"c","name":"d"})", {"d", "c", "b", "a"}},
  };
  for (const auto& c : names) {
    jsontest::Cased got;
    ASSERT_FALSE(Unmarshal(c.in, got)) << c.in;
    EXPECT_EQ((std::array<std::string, 4>{got.Lower, got.Upper, got.Label, got.Tagged}), c.want) << c.in;
  }

  // Beyond ASCII a key matches as Unicode folding has it, whatever its
  // length in bytes; a letter that only looks alike does not.
  struct FoldCase {
    std::string in;
    std::string kind, size;
  };
  const FoldCase folds[] = {
      {"{\"\u212Aind\":\"x\"}", "x", ""},
      {"{\"\u212AIND\":\"x\"}", "x", ""},
      {"{\"\u017Fize\":\"x\"}", "", "x"},
      {"{\"\u017FIZE\":\"x\"}", "", "x"},
      {"{\"\u0138ind\":\"x\"}", "", ""},  // kra is no k
      {"{\"\u212Ainds\":\"x\"}", "", ""},
  };
  for (const auto& c : folds) {
    jsontest::Folded got;
    ASSERT_FALSE(Unmarshal(c.in, got)) << c.in;
    EXPECT_EQ(got.Kind, c.kind) << c.in;
    EXPECT_EQ(got.Size, c.size) << c.in;
  }

  Plain p;
  ASSERT_FALSE(Unmarshal(R"({"i":-5,"I8":-128,"U16":65535,"F32":1.5,"f":1e3,"L":[3,4],"A":[7],"M":{"k":"v"}})", p));
  EXPECT_EQ(p.I, -5);
  EXPECT_EQ(p.I8, -128);
  EXPECT_EQ(p.U16, 65535);
  EXPECT_EQ(p.F, 1000);
  EXPECT_EQ(p.L, (std::vector<int>{3, 4}));
  EXPECT_EQ(p.A, (std::array<int, 2>{7, 0}));
  EXPECT_EQ(p.M.at("k"), "v");
  // A list decodes afresh, a map merges.
  ASSERT_FALSE(Unmarshal(R"({"L":[9],"M":{"j":"w"}})", p));
  EXPECT_EQ(p.L, (std::vector<int>{9}));
  EXPECT_EQ(p.M.size(), 2u);
}

TEST(JSONTest, DecodeErrors) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"({"i":1.5})", "json: cannot unmarshal number 1.5 into struct field Plain.i of type int64"},
      {R"({"i":1e2})", "json: cannot unmarshal number 1e2 into struct field Plain.i of type int64"},
      {R"({"I8":300})", "json: cannot unmarshal number 300 into struct field Plain.I8 of type int8"},
      {R"({"U16":-1})", "json: cannot unmarshal number -1 into struct field Plain.U16 of type uint16"},
      {R"({"F32":3.5e38})", "json: cannot unmarshal number 3.5e38 into struct field Plain.F32 of type float32"},
      {R"({"F32":-340282356779733661637539395458142568448})",
       "json: cannot unmarshal number -340282356779733661637539395458142568448 into struct field Plain.F32 of type "
       "float32"},
      {R"({"s":5})", "json: cannot unmarshal number into struct field Plain.s of type string"},
      {R"({"L":{}})", "json: cannot unmarshal object into struct field Plain.L of type []int"},
      {R"({"B":"x"})", "json: cannot unmarshal string into struct field Plain.B of type bool"},
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {R"({"i":)", "unexpected end of JSON input"},
      {"[1] x", "json: invalid character 'x' after top-level value"},
  };
  for (const auto& c : cases) {
    Plain p;
    Error err = Unmarshal(c.in, p);
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.Message(), c.want) << c.in;
  }
  // A type mismatch does not stop the rest of the object.
  Plain p;
  Error err = Unmarshal(R"({"i":"x","s":"kept"})", p);
  EXPECT_TRUE(err);
  EXPECT_EQ(p.S, "kept");
  // A syntax error names its offset; a truncated escape is one too.
  for (std::string_view bad : {R"({"i":tru})", "\"\\", "[\"\\u", "[\"\\ud800\\u"})
    EXPECT_THAT(Unmarshal(bad, p).Message(), HasSubstr("json: syntax error at offset")) << bad;

  // Strict mode refuses an unknown member.
  DecodeOptions strict;
  strict.disallow_unknown_fields = true;
  EXPECT_EQ(Unmarshal(R"({"s":"a","extra":1})", p, strict).Message(), R"(json: unknown field "extra")");
  EXPECT_FALSE(Unmarshal(R"({"s":"a"})", p, strict));

  // Deep nesting fails cleanly.
  std::string deep(10000, '[');
  deep += std::string(10000, ']');
  std::vector<Any> sink;
  EXPECT_EQ(Unmarshal(deep, sink).Message(), "json: nesting exceeds the maximum depth of 1000");
}

std::string EmptyObjects(size_t n) {
  std::string text = "[";
  for (size_t i = 0; i < n; ++i) text += i ? ",{}" : "{}";
  return text + "]";
}

TEST(JSONTest, DecodesWithinWhatItMayBuild) {
  // 200,000 empty objects (600 kB) build 100 MB of records: more than the
  // default lets 600 kB of text build, and the refusal says so.
  const std::string wide = EmptyObjects(200000);
  std::vector<jsontest::Wide> records;
  Error err = Unmarshal(wide, records);
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, ErrTooLarge)) << err.Message();
  EXPECT_THAT(err.Message(), HasSubstr("json: document too large"));
  // A caller opting out by name reads them all.
  DecodeOptions unbounded;
  unbounded.max_bytes = kNoBudget;
  records.clear();
  ASSERT_FALSE(Unmarshal(wide, records, unbounded));
  EXPECT_EQ(records.size(), 200000u);

  // Map entries, texts, pointers' values and the text of values decoding
  // themselves all count: each document builds a few kilobytes from a
  // few hundred bytes of text.
  std::string keys = "{", texts = "[", pointers = "[", raw = "[";
  for (int i = 0; i < 60; ++i) {
    keys += Sprintf("%s\"%d\":1", i ? "," : "", i);
    texts += Sprintf("%s\"%s\"", i ? "," : "", std::string(200, 'x'));
    pointers += i ? ",{}" : "{}";
    raw += Sprintf("%s[%s]", i ? "," : "", std::string(100, '1'));
  }
  keys += "}", texts += "]", pointers += "]", raw += "]";
  DecodeOptions small;
  small.max_bytes = 4000;
  std::map<std::string, int64_t> m;
  std::vector<std::string> strs;
  std::vector<std::shared_ptr<jsontest::Wide>> ptrs;
  std::vector<RawMessage> raws;
  EXPECT_TRUE(Is(Unmarshal(keys, m, small), ErrTooLarge));
  EXPECT_TRUE(Is(Unmarshal(texts, strs, small), ErrTooLarge));
  EXPECT_TRUE(Is(Unmarshal(pointers, ptrs, small), ErrTooLarge));
  EXPECT_TRUE(Is(Unmarshal(raw, raws, small), ErrTooLarge));
  small.max_bytes = 64000;
  EXPECT_FALSE(Unmarshal(keys, m, small));
  EXPECT_FALSE(Unmarshal(texts, strs, small));
  EXPECT_FALSE(Unmarshal(pointers, ptrs, small));
  EXPECT_FALSE(Unmarshal(raw, raws, small));
  EXPECT_EQ(raws.size(), 60u);

  // A record count bounds the objects filled, whatever their size.
  DecodeOptions three;
  three.max_records = 3;
  std::vector<Plain> plains;
  EXPECT_FALSE(Unmarshal(EmptyObjects(3), plains, three));
  EXPECT_EQ(plains.size(), 3u);
  err = Unmarshal(EmptyObjects(4), plains, three);
  EXPECT_TRUE(Is(err, ErrTooLarge)) << err.Message();
  std::vector<Any> anys;
  EXPECT_TRUE(Is(Unmarshal("[{},[{}],{\"a\":{}}]", anys, three), ErrTooLarge));
}

// A value decoding itself inside a running decode spends the running
// decode's budget, and so does a decode within a budget in scope: what
// every one of them builds counts together, though each alone fits.
TEST(JSONTest, DecodesInsideADecodeSpendTheOuterBudget) {
  // Each value: 1,000 empty texts, 3 kB of text building about 32 kB.
  std::string one = "[";
  for (int i = 0; i < 1000; ++i) one += i ? ",\"\"" : "\"\"";
  one += "]";
  std::string ten = "[";
  for (int i = 0; i < 10; ++i) ten += (i ? "," : "") + one;
  ten += "]";
  std::vector<jsontest::Inner> inner;
  DecodeOptions outer;
  outer.max_bytes = 100000;
  ASSERT_FALSE(Unmarshal("[" + one + "]", inner, outer));
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].texts.size(), 1000u);
  inner.clear();
  Error err = Unmarshal(ten, inner, outer);
  EXPECT_TRUE(Is(err, ErrTooLarge)) << err.Message();

  // Within a scope, separate decodes spend one budget.
  std::vector<std::string> texts;
  {
    base::ScopedBudget budget(100000);
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(Unmarshal(one, texts)) << i;
    err = {};
    for (int i = 0; i < 2 && !err; ++i) err = Unmarshal(one, texts);
    EXPECT_TRUE(Is(err, ErrTooLarge)) << err.Message();
    EXPECT_LT(budget.Left(), 0);
  }
  // Outside it, each has its own again.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Unmarshal(one, texts)) << i;
}

TEST(JSONTest, DecodeFirstGivesTheRest) {
  std::vector<int> v;
  auto rest = DecodeFirst("[1] [2]", v);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, " [2]");
  EXPECT_EQ(v, std::vector<int>{1});
  std::string s;
  rest = DecodeFirst("  \"a\"\n\n", s);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, "\n\n");
  int64_t n = 0;
  rest = DecodeFirst("12 {", n);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(n, 12);
  EXPECT_EQ(*rest, " {");
}

TEST(JSONTest, HooksAndAnyValues) {
  jsontest::WithDay w;
  w.When = jsontest::Day{1};
  EXPECT_EQ(M(w), R"({"when":"monday"})");
  jsontest::WithDay back;
  ASSERT_FALSE(Unmarshal(R"({"when":"monday"})", back));
  EXPECT_EQ(back.When->code, 1);
  EXPECT_EQ(Unmarshal(R"({"when":"saturday"})", back).Message(),
            R"(unknown enumeration: *jsontest.Day / "saturday")");
  w.When = jsontest::Day{9};
  EXPECT_EQ(Marshal(w).error().Message(), "json: error calling MarshalText for type jsontest.Day: unknown day");

  // A value that reads itself from text takes a string only: a number or a
  // bool is a type error wherever the value sits, and stores nothing.
  struct Refused {
    std::string in;
    std::string want;
  };
  const Refused refused[] = {
      {R"({"when":1})", "json: cannot unmarshal number into struct field WithDay.when of type jsontest.Day"},
      {R"({"when":99})", "json: cannot unmarshal number into struct field WithDay.when of type jsontest.Day"},
      {R"({"when":true})", "json: cannot unmarshal bool into struct field WithDay.when of type jsontest.Day"},
      {R"({"days":["monday",1]})", "json: cannot unmarshal number into struct field WithDay.days of type jsontest.Day"},
      {R"({"byName":{"a":1.5}})", "json: cannot unmarshal number into struct field WithDay.byName.a of type jsontest.Day"},
      {R"([1])", "json: cannot unmarshal number into value of type jsontest.Day"},
  };
  for (const auto& c : refused) {
    jsontest::WithDay got;
    Error err = c.in[0] == '[' ? Unmarshal(c.in, got.Days) : Unmarshal(c.in, got);
    EXPECT_EQ(err.Message(), c.want) << c.in;
    EXPECT_TRUE(!got.When.has_value() || got.When->code == 0) << c.in;
    for (const jsontest::Day& d : got.Days) EXPECT_LE(d.code, 1) << c.in;
    for (const auto& [k, d] : got.ByName) EXPECT_EQ(d.code, 0) << c.in;
  }
  // null still leaves the value as it was.
  jsontest::WithDay kept;
  ASSERT_FALSE(Unmarshal(R"({"when":"monday"})", kept));
  ASSERT_FALSE(Unmarshal(R"({"when":null,"days":["monday"]})", kept));
  EXPECT_FALSE(kept.When.has_value());
  EXPECT_EQ(kept.Days, std::vector<jsontest::Day>{jsontest::Day{1}});

  Any a;
  ASSERT_FALSE(Unmarshal(R"({"a":[1,"x",true,null,{"b":2.5}]})", a));
  EXPECT_EQ(M(a), R"({"a":[1,"x",true,null,{"b":2.5}]})");
  auto* m = a.As<std::map<std::string, Any>>();
  ASSERT_NE(m, nullptr);
  auto* list = m->at("a").As<std::vector<Any>>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*(*list)[0].As<double>(), 1.0);

  struct Raw {
    RawMessage raw;
  };
  RawMessage raw;
  ASSERT_FALSE(Unmarshal(R"({"x": [1, {"y":"<"}]})", raw));
  EXPECT_EQ(raw.text, R"({"x":[1,{"y":"\u003c"}]})");
  EXPECT_EQ(M(raw), raw.text);
}

// A MarshalJSON text is written compact and escaped as the encoder
// escapes, whether it is copied as it stands or checked and compacted; text
// that is not one JSON value fails.
TEST(JSONTest, MarshalJSONTextIsCheckedAndCompacted) {
  struct Case {
    std::string text;
    std::string want;  // empty: refused
  };
  const Case cases[] = {
      {R"({"a":[1,-0.5,{"b":null}],"c":"x\u003cy\/"})", R"({"a":[1,-0.5,{"b":null}],"c":"x\u003cy\/"})"},
      {R"([[],{},[[true,false]],""])", R"([[],{},[[true,false]],""])"},
      {" { \"a\" : [ 1 , 2 ] }\n", R"({"a":[1,2]})"},
      {R"(["<&>"])", R"(["\u003c\u0026\u003e"])"},
      {"[\"\xC3\xA9\"]", "[\"\xC3\xA9\"]"},
      // Beyond ASCII: valid sequences as they are, the line separators
      // escaped, anything else refused.
      {"[\"\xE2\x80\xA6\xF0\x9F\x98\x80\",\"\xE2\x80\xA8\xE2\x80\xA9\"]",
       "[\"\xE2\x80\xA6\xF0\x9F\x98\x80\",\"\\u2028\\u2029\"]"},
      {"[\"\x7F\"]", "[\"\x7F\"]"},
      {"[\"\xC0\xAF\"]", ""},
      {"[\"\xED\xA0\x80\"]", ""},
      {"[\"\xF4\x90\x80\x80\"]", ""},
      {"[\"\xE2\x80\"]", ""},
      {"[\"\x80\"]", ""},
      {R"(["\ud83d\ude00",1e3,1E-2])", R"(["\ud83d\ude00",1e3,1E-2])"},
      {"", ""},
      {"1e400", ""},
      {"01", ""},
      {"1.", ""},
      {"-", ""},
      {"[1,]", ""},
      {R"({"a":1,})", ""},
      {R"({"a" 1})", ""},
      {R"({1:2})", ""},
      {"1 2", ""},
      {"[1", ""},
      {"[1]]", ""},
      {"nul", ""},
      {R"(["\ud800"])", ""},
      {R"(["\x"])", ""},
      {"[\"\x01\"]", ""},
      {"[\"\xC3\"]", ""},
  };
  for (const Case& c : cases) {
    RawMessage raw{c.text};
    Result<std::string> got = Marshal(raw);
    if (c.text.empty()) {
      EXPECT_EQ(got.value_or(""), "null");
    } else if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_THAT(got.error().Message(), HasSubstr("invalid JSON")) << c.text;
    } else {
      EXPECT_EQ(got.value_or("!"), c.want) << c.text;
    }
  }
}

TEST(JSONTest, MapsKeyedByIntegersAndTextForms) {
  // Integer keys are their decimal text, entries sorted by that text.
  EXPECT_EQ(M(std::map<int, std::string>{{10, "a"}, {9, "b"}, {-1, "c"}}), R"({"-1":"c","10":"a","9":"b"})");
  EXPECT_EQ(M(std::map<uint8_t, int>{{200, 1}, {3, 2}}), R"({"200":1,"3":2})");
  jsontest::Keyed k;
  k.Small = {{-128, "lo"}, {127, "hi"}};
  k.Wide = {{std::numeric_limits<uint64_t>::max(), true}};
  EXPECT_EQ(M(k), R"({"Small":{"-128":"lo","127":"hi"},"Wide":{"18446744073709551615":true}})");
  // A key with a text form is written by it.
  EXPECT_EQ(M(std::map<jsontest::Day, int>{{jsontest::Day{1}, 5}}), R"({"monday":5})");
  EXPECT_EQ(Marshal(std::map<jsontest::Day, int>{{jsontest::Day{2}, 5}}).error().Message(),
            R"(json: encoding error for type "map[jsontest.Day]int": "unknown day")");
  // Other keys cannot be written, even in an empty map.
  EXPECT_EQ(Marshal(std::map<double, int>{}).error().Message(), "json: unsupported type: map[float64]int");

  std::map<int, std::string> ints;
  ASSERT_FALSE(Unmarshal(R"({"-1":"c","10":"a","+9":"b"})", ints));
  EXPECT_EQ(ints, (std::map<int, std::string>{{-1, "c"}, {9, "b"}, {10, "a"}}));
  std::map<jsontest::Day, int> days;
  ASSERT_FALSE(Unmarshal(R"({"monday":2})", days));
  EXPECT_EQ(days.at(jsontest::Day{1}), 2);
  EXPECT_EQ(Unmarshal(R"({"tuesday":2})", days).Message(), R"(unknown enumeration: *jsontest.Day / "tuesday")");

  // A key that is no decimal number of the key's width is a type error; the
  // other entries are decoded.
  auto decode = [](std::string_view in, auto&& m) {
    Error err = Unmarshal(in, m);
    return std::pair<std::string, std::string>(err ? err.Message() : "", Sprintf("%v", m));
  };
  struct Case {
    std::string in;
    std::pair<std::string, std::string> got;
    std::string want_error, want_map;
  };
  const Case cases[] = {
      {"300", decode(R"({"300":"x","1":"y"})", std::map<int8_t, std::string>()),
       "json: cannot unmarshal number 300 into value of type int8", "map[1:y]"},
      {"space", decode(R"({" 1":"x"})", std::map<int8_t, std::string>()),
       "json: cannot unmarshal number  1 into value of type int8", "map[]"},
      {"exponent", decode(R"({"1e2":"x"})", std::map<int, std::string>()),
       "json: cannot unmarshal number 1e2 into value of type int", "map[]"},
      {"plus", decode(R"({"+1":"x"})", std::map<uint16_t, std::string>()),
       "json: cannot unmarshal number +1 into value of type uint16", "map[]"},
      {"minus", decode(R"({"-1":"x"})", std::map<uint16_t, std::string>()),
       "json: cannot unmarshal number -1 into value of type uint16", "map[]"},
      {"65536", decode(R"({"65536":"x","65535":"y"})", std::map<uint16_t, std::string>()),
       "json: cannot unmarshal number 65536 into value of type uint16", "map[65535:y]"},
      {"int64", decode(R"({"-9223372036854775808":"x","9223372036854775808":"y"})", std::map<int64_t, std::string>()),
       "json: cannot unmarshal number 9223372036854775808 into value of type int64", "map[-9223372036854775808:x]"},
      {"reals", decode(R"({"1":2})", std::map<double, int>()),
       "json: cannot unmarshal object into value of type map[float64]int", "map[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.first, c.want_error) << c.in;
    EXPECT_EQ(c.got.second, c.want_map) << c.in;
  }

  // Inside a record the error names the field.
  jsontest::Keyed back;
  EXPECT_EQ(Unmarshal(R"({"Small":{"300":"x","1":"y"},"Wide":{"18446744073709551615":true}})", back).Message(),
            "json: cannot unmarshal number 300 into struct field Keyed.Small of type int8");
  EXPECT_EQ(back.Small, (std::map<int8_t, std::string>{{1, "y"}}));
  EXPECT_EQ(back.Wide, (std::map<uint64_t, bool>{{std::numeric_limits<uint64_t>::max(), true}}));
}

TEST(JSONTest, NamedContainersAreTheirRepresentation) {
  EXPECT_EQ(M(reflecttest::Codes{1, {5, -6}}), "[5,-6]");
  EXPECT_EQ(M(reflecttest::Digest{2, {0xAB, 0xCD}}), R"("q80=")");
  reflecttest::Codes codes{1, {9}};
  ASSERT_FALSE(Unmarshal("[7,8]", codes));
  EXPECT_EQ(codes.list, (std::vector<int64_t>{7, 8}));
  reflecttest::Digest digest{2, {}};
  ASSERT_FALSE(Unmarshal(R"("q80=")", digest));
  EXPECT_EQ(digest.bytes, (std::vector<uint8_t>{0xAB, 0xCD}));
  ASSERT_FALSE(Unmarshal("[1,2]", digest));  // an array of numbers, as for any byte list
  EXPECT_EQ(digest.bytes, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(codes.tag, 1);
  EXPECT_EQ(digest.tag, 2);
}

TEST(JSONTest, MarshalIndent) {
  Plain p;
  p.L = {1, 2};
  auto text = MarshalIndent(std::map<std::string, Plain>{{"k", p}}, ">", "  ");
  ASSERT_TRUE(text.has_value());
  EXPECT_THAT(*text, HasSubstr("{\n>  \"k\": {\n>    \"B\": false,"));
  EXPECT_THAT(*text, HasSubstr("\"L\": [\n>      1,\n>      2\n>    ],"));
  EXPECT_THAT(*text, HasSubstr("\"M\": {}\n>  }\n>}"));
}

// Exact bytes: structural characters inside strings (and escaped quotes
// before them) stay as they are; empty containers stay closed; levels deeper
// than any before indent as far.
TEST(JSONTest, MarshalIndentExactBytes) {
  std::map<std::string, std::vector<std::vector<std::string>>> m{
      {"a", {{"x,{\"]:", "\\"}, {}}}, {"b", {}}, {"c", {{"[{"}}}};
  EXPECT_EQ(MarshalIndent(m, "", "\t").value(),
            "{\n\t\"a\": [\n\t\t[\n\t\t\t\"x,{\\\"]:\",\n\t\t\t\"\\\\\"\n\t\t],\n\t\t[]\n\t],\n"
            "\t\"b\": [],\n\t\"c\": [\n\t\t[\n\t\t\t\"[{\"\n\t\t]\n\t]\n}");
  EXPECT_EQ(MarshalIndent(std::vector<int>{}, "> ", "  ").value(), "[]");
  EXPECT_EQ(MarshalIndent(std::string("a"), "> ", "  ").value(), "\"a\"");
  EXPECT_EQ(MarshalIndent(std::vector<double>{1.5, -2}, "", "   ").value(), "[\n   1.5,\n   -2\n]");
}

TEST(JSON, ValuesWrittenInAnothersPlace) {
  auto trigger = std::make_shared<jsontest::Trigger>(jsontest::Trigger{"once", 5});
  std::vector<jsontest::Stand> list{{trigger}, {nullptr}};
  EXPECT_EQ(*Marshal(list), R"([{"type":"once","delay":5},null])");
}

}  // namespace
}  // namespace base::json
