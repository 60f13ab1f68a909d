/*
 * Holds Copy to its contract by running each source value through two routes, Marshal plus
 * Unmarshal and Copy, and comparing the outcomes. Most expectations are therefore relative: the
 * text route is the reference, and a change to the codec's rules moves both sides together. The
 * record types are built so that a plain memberwise copy would be caught, with tied JSON names,
 * unnamed members, a non-zero default and a code that changes when it is read back. One test
 * covers values, two cover times and their range, and the last covers failures and their messages.
 */
#include "base/json/copy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/reflect/equal.h"
#include "base/time.h"

namespace jsoncopytest {

// A code with its own text form that reads back differently from how it
// was set, so that a copy that skipped the text would show.
struct Code {
  int64_t v = 0;
  // The value picks the behaviour. Below 0 the writing fails; from 1000 on it succeeds but
  // UnmarshalText refuses the text; other values read back as 100 plus the text's length, so 5
  // gives "c5" and comes back as 102. For 900 the text has 3 bytes, but the invalid one becomes
  // the 3 bytes of U+FFFD, so it comes back as 105; handing the raw text over would give 103.
  base::Result<std::string> MarshalText() const {
    if (v < 0) return std::unexpected(base::New("negative code"));
    if (v == 900) return std::string("x\xffy");  // read back with U+FFFD: longer
    if (v >= 1000) return "bad" + std::to_string(v);
    return "c" + std::to_string(v);
  }
  base::Error UnmarshalText(std::string_view s) {
    if (s.starts_with("bad")) return base::New("code not readable");
    v = 100 + static_cast<int64_t>(s.size());
    return {};
  }
};
QK_NAMED(Code, v)

struct Part {
  std::optional<std::string> Label;
  int64_t N = 0;
};
QK_RECORD(Part, QK_FIELD(Label, "json:\"label,omitempty\""), QK_FIELD(N, "json:\"n\""))
QK_DEFINE_RECORD(Part)

struct Base {
  std::string Shared;
  std::string Origin;
};
QK_RECORD(Base, QK_FIELD(Shared, "json:\"shared\""), QK_FIELD(Origin, "json:\"origin\""))
QK_DEFINE_RECORD(Base)

struct Other {
  std::string Shared;
};
QK_RECORD(Other, QK_FIELD(Shared, "json:\"shared\""))
QK_DEFINE_RECORD(Other)

struct Whole {
  std::shared_ptr<Base> base;    // embedded through a pointer
  Other other;                   // its "shared" ties with base's: neither is written
  int64_t Defaulted = 7;         // omitted when zero: a copy keeps the 7
  std::string Skipped;           // "-"
  std::string hidden;            // no field of any codec
  std::string Text;
  double Real = 0;
  float Narrow = 0;
  uint64_t Big = 0;
  std::vector<uint8_t> Blob;
  std::optional<base::Time> When;
  std::optional<Code> Kind;
  std::vector<Code> Kinds;
  std::optional<std::vector<std::shared_ptr<Part>>> Parts;
  std::shared_ptr<Part> Main;
  std::map<std::string, Part> ByName;
  std::map<int64_t, std::string> ByNumber;
  base::reflect::Any Extra;
  std::array<int16_t, 2> Pair{};
};
QK_RECORD(Whole, QK_EMBED(base), QK_EMBED(other), QK_FIELD(Defaulted, "json:\"defaulted,omitempty\""),
          QK_FIELD(Skipped, "json:\"-\""), QK_HIDDEN(hidden), QK_FIELD(Text, "json:\"text\""),
          QK_FIELD(Real, "json:\"real\""), QK_FIELD(Narrow, "json:\"narrow\""), QK_FIELD(Big, "json:\"big\""),
          QK_FIELD(Blob, "json:\"blob,omitempty\""), QK_FIELD(When, "json:\"when,omitempty\""),
          QK_FIELD(Kind, "json:\"kind,omitempty\""), QK_FIELD(Kinds, "json:\"kinds\""),
          QK_FIELD(Parts, "json:\"parts,omitempty\""), QK_FIELD(Main, "json:\"main\""),
          QK_FIELD(ByName, "json:\"byName\""), QK_FIELD(ByNumber, "json:\"byNumber\""),
          QK_FIELD(Extra, "json:\"extra,omitempty\""), QK_FIELD(Pair, "json:\"pair\""))
QK_DEFINE_RECORD(Whole)

}  // namespace jsoncopytest

namespace base::json {
namespace {

using jsoncopytest::Whole;

// What the text round trip makes of src, and what Copy makes of it.
struct Both {
  Error viaText, copied;
  Whole fromText, fromCopy;
};
// Both targets start as fresh Whole values, so Defaulted is 7 in each before decoding. When
// Marshal fails, its error stands for the text route and fromText stays untouched.
Both CopyBothWays(const Whole& src) {
  Both out;
  auto text = Marshal(src);
  out.viaText = text ? Unmarshal(*text, out.fromText) : text.error();
  out.copied = Copy(out.fromCopy, src);
  return out;
}

TEST(JSONCopy, GivesWhatTheTextGives) {
  const Location zone = LoadLocation("Europe/Berlin").value();
  auto part = [](std::optional<std::string> label, int64_t n) {
    auto p = std::make_shared<jsoncopytest::Part>();
    p->Label = std::move(label);
    p->N = n;
    return p;
  };
  struct Case {
    std::string name;
    std::function<void(Whole&)> set;
  };
  const std::vector<Case> cases = {
      {"zero", [](Whole&) {}},
      {"embedded and tied names, omitted zero, unnamed fields",
       [](Whole& w) {
         // "o" comes back because no other member is called "origin"; "s" and "t" share one name
         // at the same depth, so both are dropped.
         w.base = std::make_shared<jsoncopytest::Base>(jsoncopytest::Base{"s", "o"});
         w.other.Shared = "t";
         // Left out of the JSON by omitempty, so the targets must end with their own 7, not with
         // this 0.
         w.Defaulted = 0;
         w.Skipped = "skip";
         w.hidden = "hide";
       }},
      {"scalars",
       [](Whole& w) {
         w.Text = "tab\t<&> \u2028 é";
         // Negative zero equals 0.0 under ==, so a lost sign is easy to miss; the decoder takes
         // care to keep it for a number written "-0".
         w.Real = -0.0;
         w.Narrow = 0.1f;
         w.Big = std::numeric_limits<uint64_t>::max();
         // Not valid UTF-8, which must not matter: bytes travel as base64 in the text and Copy
         // takes them without a UTF-8 check.
         w.Blob = {0, 255, 7};
         w.Pair = {-1, 2};
       }},
      {"invalid UTF-8 text and keys",
       [](Whole& w) {
         // The literal is split because "\xffb" would be read as one hex escape that is too large
         // for a char.
         w.Text = "a\xff" "b";
         // Both keys turn into U+FFFD and meet as one entry. The decoder resets the slot for a
         // repeated key, so the member written last wins; Copy sends such a map through the text
         // to get the same result.
         w.ByName["\xfe"] = {std::nullopt, 1};
         w.ByName["\xff"] = {std::nullopt, 2};
       }},
      {"times lose their zone for an offset",
       [&](Whole& w) { w.When = Date(2026, Month::kJuly, 1, 12, 0, 0, 123456789, zone); }},
      {"utc time", [](Whole& w) { w.When = Date(2026, Month::kJanuary, 1, 0, 0, 0, 0, UTC()); }},
      {"own text forms", [](Whole& w) {
         w.Kind = jsoncopytest::Code{5};
         w.Kinds = {{1}, {22}};
       }},
      {"own text form not valid UTF-8", [](Whole& w) { w.Kinds = {{900}}; }},
      {"records, pointers, maps",
       [&](Whole& w) {
         w.Parts = std::vector<std::shared_ptr<jsoncopytest::Part>>{part("a", 1), nullptr, part(std::nullopt, 0)};
         w.Main = part("", 3);
         w.ByName["x"] = {"y", 4};
         // Integer keys become decimal member names such as "-3"; Copy leaves maps with keys that
         // are not strings to the text.
         w.ByNumber = {{-3, "m"}, {10, "t"}};
       }},
      {"empty list set", [](Whole& w) { w.Parts.emplace(); }},
      {"any-values read back plain", [](Whole& w) { w.Extra = base::reflect::Any(int64_t{12}); }},
  };
  for (const Case& c : cases) {
    Whole src;
    c.set(src);
    Both got = CopyBothWays(src);
    ASSERT_FALSE(got.viaText) << c.name << ": " << got.viaText.Message();
    ASSERT_FALSE(got.copied) << c.name << ": " << got.copied.Message();
    EXPECT_EQ(Marshal(got.fromCopy).value(), Marshal(got.fromText).value()) << c.name;
    EXPECT_TRUE(reflect::DeepEqual(reflect::Ref::Of(got.fromCopy), reflect::Ref::Of(got.fromText))) << c.name;
    EXPECT_EQ(got.fromCopy.Defaulted, got.fromText.Defaulted) << c.name;
    EXPECT_EQ(got.fromCopy.Skipped, "") << c.name;
    EXPECT_EQ(got.fromCopy.hidden, "") << c.name;
    // The text keeps +02:00 for this Berlin summer time but not the zone's name. Which zone comes
    // back depends on the machine's local zone, so the checks compare with the text route instead
    // of a fixed name.
    if (got.fromText.When) {
      EXPECT_EQ(got.fromCopy.When->ZoneName(), got.fromText.When->ZoneName()) << c.name;
      EXPECT_EQ(got.fromCopy.When->ZoneOffset(), got.fromText.When->ZoneOffset()) << c.name;
      EXPECT_EQ(got.fromCopy.When->Location().String(), got.fromText.When->Location().String()) << c.name;
      EXPECT_EQ(got.fromCopy.When->Format(kRFC3339Nano), got.fromText.When->Format(kRFC3339Nano)) << c.name;
    }
    // The int64 12 comes back as a double, since the decoder stores any number in an any-value
    // that way; comparing the types shows a copy that kept the integer.
    if (got.fromText.Extra.HasValue()) {
      EXPECT_EQ(got.fromCopy.Extra.GetType(), got.fromText.Extra.GetType()) << c.name;
    }
  }
}

// A time comes back as its RFC 3339 text reads: the instant, and the zone
// that parsing an offset gives (UTC for Z, the local zone when it had the
// offset, else a zone of the offset alone); no monotonic reading.
// A date outside the years 0 to 9999 in UTC fails the copy as it fails the
// text, whatever year its own offset gives it.
TEST(JSONCopy, DatesOutsideTheYearsOfUTCFail) {
  // Both years look valid in their own zone, so a check of Year() alone lets them pass. One minute
  // ahead, the first is 23:59:00 on the last day of year -1 in UTC; one minute behind, the second
  // is 00:00:59 on the first day of year 10000.
  for (const Time& when : {Date(0, Month::kJanuary, 1, 0, 0, 0, 0, FixedZone("", 60)),
                           Date(9999, Month::kDecember, 31, 23, 59, 59, 0, FixedZone("", -60))}) {
    Whole src;
    src.When = when;
    Both got = CopyBothWays(src);
    EXPECT_TRUE(got.viaText) << when.Format(kRFC3339);
    EXPECT_TRUE(got.copied) << when.Format(kRFC3339);
  }
}

TEST(JSONCopy, TimesComeBackAsTheirTextReads) {
  const Location berlin = LoadLocation("Europe/Berlin").value();
  // Where the zone data give Amsterdam its local mean time in 1900, the offset is 1172 seconds,
  // and 1172 % 60 = 32 cannot be written as hours and minutes. Copy then has to parse the
  // formatted text.
  const Location amsterdam = LoadLocation("Europe/Amsterdam").value();
  const Location johns = LoadLocation("America/St_Johns").value();
  // Ties some cases to the machine's zone: they come back in the local zone, or in UTC when the
  // local offset is zero.
  const Time now = SystemClock()->Now();
  const std::vector<std::pair<std::string, Time>> cases = {
      {"utc, nanoseconds", Date(2026, Month::kMarch, 2, 8, 0, 0, 1, UTC())},
      {"summer and winter", Date(2026, Month::kJuly, 1, 12, 0, 0, 500, berlin)},
      {"winter", Date(2026, Month::kJanuary, 1, 12, 0, 0, 0, berlin)},
      {"named zone at offset zero", Date(2026, Month::kJanuary, 1, 0, 0, 0, 0, FixedZone("X", 0))},
      {"half hours behind", Date(2026, Month::kJune, 1, 23, 59, 59, 999999999, johns)},
      {"an offset with seconds", Date(1900, Month::kJune, 1, 12, 0, 0, 0, amsterdam)},
      {"local, with a monotonic reading", now},
      {"local zone's offset, unnamed", now.In(FixedZone("", now.ZoneOffset()))},
      {"an offset the local zone never had", now.In(FixedZone("", 13 * 3600 + 45 * 60))},
      {"first year", Date(0, Month::kJanuary, 1, 0, 0, 0, 0, UTC())},
      {"first year, behind", Date(0, Month::kJanuary, 1, 0, 0, 0, 0, FixedZone("", -3600))},
      {"last year, ahead", Date(9999, Month::kDecember, 31, 23, 59, 59, 0, FixedZone("", 3600))},
  };
  // The edge years here must succeed: year 0 one hour behind is 01:00 in UTC, and the end of 9999
  // one hour ahead is 22:59:59, both still in range.
  for (const auto& [name, when] : cases) {
    Whole src;
    src.When = when;
    Both got = CopyBothWays(src);
    ASSERT_FALSE(got.viaText) << name << ": " << got.viaText.Message();
    ASSERT_FALSE(got.copied) << name << ": " << got.copied.Message();
    const Time& copied = *got.fromCopy.When;
    const Time& read = *got.fromText.When;
    EXPECT_EQ(copied.Unix(), read.Unix()) << name;
    EXPECT_EQ(copied.Nanosecond(), read.Nanosecond()) << name;
    EXPECT_EQ(copied.Location().String(), read.Location().String()) << name;
    EXPECT_EQ(copied.ZoneName(), read.ZoneName()) << name;
    EXPECT_EQ(copied.ZoneOffset(), read.ZoneOffset()) << name;
    EXPECT_EQ(copied.HasMonotonic(), read.HasMonotonic()) << name;
    EXPECT_EQ(copied.Format(kRFC3339Nano), read.Format(kRFC3339Nano)) << name;
  }
}

// Copy hands only the failing value to the text route, while the reference marshals the whole
// record. Equal messages therefore also require that these errors do not depend on the surrounding
// record.
TEST(JSONCopy, FailsWhereTheTextFails) {
  const std::vector<std::pair<std::string, std::function<void(Whole&)>>> cases = {
      {"not a number", [](Whole& w) { w.Real = std::nan(""); }},
      {"infinite narrow real", [](Whole& w) { w.Narrow = std::numeric_limits<float>::infinity(); }},
      {"a year JSON cannot write", [](Whole& w) { w.When = Date(12000, Month::kJanuary, 1, 0, 0, 0, 0, UTC()); }},
      {"a text form that fails", [](Whole& w) { w.Kinds = {{-1}}; }},
      {"a text form its reader refuses", [](Whole& w) { w.Kind = jsoncopytest::Code{1000}; }},
  };
  for (const auto& [name, set] : cases) {
    Whole src;
    set(src);
    Both got = CopyBothWays(src);
    ASSERT_TRUE(got.viaText) << name;
    ASSERT_TRUE(got.copied) << name;
    EXPECT_EQ(got.copied.Message(), got.viaText.Message()) << name;
  }
  // The Ref overload is called directly because the template takes one type for both sides. The
  // target comes first in the call, but the message names the source first.
  jsoncopytest::Part part;
  Whole whole;
  EXPECT_EQ(Copy(reflect::Ref::Of(part), reflect::Ref::Of(whole)).Message(),
            "json: cannot copy jsoncopytest.Whole into jsoncopytest.Part");
}

}  // namespace
}  // namespace base::json
