/*
 * Checks the enumerations and scalars of the model against fixed expectations. One table,
 * Enumerations(), lists each enumeration with its size and gaps, and the general checks loop over
 * it through function pointers, while other tests pin single codes, messages and log entries. Two
 * small records, Holder and Place, carry the values through the codecs and back. The replaced
 * allocation operators at the top serve the one test that measures allocations, and DebugLog
 * captures the entries written for codes without text.
 */
#include "specification/enumerations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/log.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/webform/decoder.h"
#include "common/webform/encoder.h"
#include "common/webform/form.h"
#include "specification/debug_log_testing.h"
#include "specification/scalars.h"

// Counts the allocations of the current thread, for the tests that promise
// none. (The replaced operators pair malloc with free, which g++ cannot see.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Kept per thread so that work on another thread can't shift the difference between two readings.
// The constant initial value means it is ready even for allocations made before main starts.
thread_local long allocations = 0;
}  // namespace

// The standard library's default array form calls this operator, so arrays are counted too. A
// request for zero bytes asks malloc for one, because malloc(0) may return null and that would be
// taken here for exhausted memory.
void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The library's own no-throw form would not pair with the free below (the
// address sanitizer says so): it is replaced too.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form needs its own replacement to end in free; the size itself is of no use to free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace specification {
namespace {

// An enumeration of the model as the checks below use it: its name, its N
// and the codes up to N without a text, with its operations behind plain
// functions, so that each check is compiled once rather than once for
// every enumeration.
struct Expect {
  const char* name;
  int64_t count;  // N
  // Codes in 1 to count whose table entry is empty. They count towards N but are missing from
  // AllStrings.
  std::vector<int64_t> gaps;
  // Read from the type, whereas count above is written by hand in the table below; the first test
  // compares the two.
  int64_t kCount;                             // the type's own N
  std::string (*text)(int64_t code);          // E(code).String()
  std::vector<std::string> (*all)();          // E().AllStrings()
  // E(from).SetString(text): the error, and the code after it.
  std::pair<base::Error, int64_t> (*set)(int64_t from, std::string_view text);
};

// Turns an enumeration type into an Expect. The lambdas capture nothing, so they convert to the
// plain function pointers there, and E lives on only inside them. The values are given by position
// and must follow the order of the fields.
template <class E>
Expect Of(const char* name, int64_t count, std::vector<int64_t> gaps = {}) {
  return {name,
          count,
          std::move(gaps),
          E::kCount,
          [](int64_t code) { return E(code).String(); },
          [] { return E().AllStrings(); },
          [](int64_t from, std::string_view text) {
            // The code is read back after SetString whether or not it succeeded, which lets a
            // check see that a refused text left it alone.
            E v(from);
            base::Error err = v.SetString(text);
            return std::pair{err, v.code};
          }};
}

// Every enumeration of the model with its N; the checks below run over all.
const std::vector<Expect>& Enumerations() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. An entry added here also needs the total in TextsAndCodesAreInverse raised.
  static const std::vector<Expect> all = {
      Of<ActionType>("ActionType", 31),
      Of<ApplicationBehaviour>("ApplicationBehaviour", 6),
      Of<ApplicationChange>("ApplicationChange", 2),
      Of<ApplicationVisibility>("ApplicationVisibility", 3),
      Of<AstronomicalSunEvent>("AstronomicalSunEvent", 10),
      Of<AudioDevice>("AudioDevice", 3),
      Of<AuthorisationRule>("AuthorisationRule", 2),
      Of<Behaviour>("Behaviour", 2),
      Of<Comparison>("Comparison", 6),
      Of<ComparisonOption>("ComparisonOption", 1),
      Of<ConditionType>("ConditionType", 20),
      Of<CronExpressionType>("CronExpressionType", 2),
      Of<Day>("Day", 7),
      Of<DomainType>("DomainType", 3),
      Of<Encoding>("Encoding", 6),
      Of<EventActivity>("EventActivity", 2),
      Of<ExternalContinues>("ExternalContinues", 2),
      Of<ExternalCriterionType>("ExternalCriterionType", 3),
      Of<ExternalFiles>("ExternalFiles", 3),
      Of<ExternalType>("ExternalType", 2),
      Of<ExternalUserTypes>("ExternalUserTypes", 2),
      Of<Image>("Image", 31, {23}),
      Of<MessageLevel>("MessageLevel", 8),
      Of<NumericComparison>("NumericComparison", 6),
      Of<Power>("Power", 3),
      Of<PowerConfidence>("PowerConfidence", 4),
      Of<PowerHealth>("PowerHealth", 6),
      Of<PowerSourceType>("PowerSourceType", 5),
      Of<PowerState>("PowerState", 4),
      Of<ProcessSignatureType>("ProcessSignatureType", 3),
      Of<ProtocolFamily>("ProtocolFamily", 2),
      Of<Requires>("Requires", 3),
      Of<Right>("Right", 3),
      Of<SSLAllowances>("SSLAllowances", 1),
      Of<SSLLevel>("SSLLevel", 2),
      Of<SampleCriterionType>("SampleCriterionType", 2),
      Of<Scope>("Scope", 2),
      Of<SocketOptions>("SocketOptions", 1),
      Of<SocketState>("SocketState", 3),
      Of<SourceState>("SourceState", 3),
      Of<SourceType>("SourceType", 1),
      Of<TriggerType>("TriggerType", 21),
      Of<UpdateBehaviour>("UpdateBehaviour", 3),
      Of<UpdateState>("UpdateState", 8),
      Of<UserSessionType>("UserSessionType", 3),
  };
  return all;
}

bool IsGap(const std::vector<int64_t>& gaps, int64_t k) { return std::find(gaps.begin(), gaps.end(), k) != gaps.end(); }

TEST(Enumerations, TextsAndCodesAreInverse) {
  int enumerations = 0;
  // A failed ASSERT returns from this lambda only, so one broken enumeration doesn't keep the
  // remaining ones from being checked.
  auto check = [&](const Expect& x) {
    ++enumerations;
    SCOPED_TRACE(x.name);
    EXPECT_EQ(x.kCount, x.count);
    std::vector<std::string> all = x.all();
    // Gaps are left out of the list: Image has 31 codes and one gap, hence 30 texts.
    ASSERT_EQ(all.size(), static_cast<size_t>(x.count) - x.gaps.size());
    // Index into the list, which falls behind the code after a gap. For Image, code 22 is at index
    // 21, 23 is skipped, and code 24 is at index 22.
    size_t position = 0;
    for (int64_t k = 1; k <= x.count; ++k) {
      if (IsGap(x.gaps, k)) continue;
      const std::string text = x.text(k);
      EXPECT_FALSE(text.empty()) << k;
      EXPECT_EQ(all[position++], text) << k;
      // Starts from 0, which is no k of this loop, so a SetString that reports success without
      // setting the code is noticed.
      auto [err, back] = x.set(0, text);
      EXPECT_FALSE(err) << text;
      EXPECT_EQ(back, k) << text;
    }
    // The list is the caller's own.
    all[0] = "changed";
    EXPECT_NE(x.all()[0], "changed");
  };
  for (const Expect& x : Enumerations()) check(x);
  // Guards against an entry dropped from the table, which the loop alone would pass over in
  // silence.
  EXPECT_EQ(enumerations, 45);
}

// Pins texts to literal codes. The round trip above would still pass if two entries of a table
// changed places, since text and code would move together; these numbers would not.
TEST(Enumerations, SpotChecks) {
  Day d;
  ASSERT_FALSE(d.SetString("Saturday"));
  EXPECT_EQ(d, Day::kSaturday);
  EXPECT_EQ(d.code, 1);
  ActionType a;
  ASSERT_FALSE(a.SetString("await cron"));
  EXPECT_EQ(a.code, 6);
  // The same text is code 1 as an action, 20 as a trigger and 19 as a condition, so a code means
  // nothing without its type.
  ASSERT_FALSE(a.SetString("audio mute"));
  EXPECT_EQ(a.code, 1);
  TriggerType t;
  ASSERT_FALSE(t.SetString("audio mute"));
  EXPECT_EQ(t.code, 20);
  ConditionType c;
  ASSERT_FALSE(c.SetString("audio mute"));
  EXPECT_EQ(c.code, 19);
  // One text, several enumerations, each its own code.
  EXPECT_EQ(PowerHealth::kUnknown.code, 6);
  EXPECT_EQ(PowerState::kUnknown.code, 4);
  EXPECT_EQ(PowerConfidence::kUnknown.code, 4);
  EXPECT_EQ(PowerSourceType::kUnknown.code, 5);
  EXPECT_EQ(ExternalFiles(3).String(), "qke:stdout+stderr");
  EXPECT_EQ(ExternalUserTypes(1).String(), "QKE:logged in");
  EXPECT_EQ(Encoding::kUTF16LENoBOM.String(), "UTF-16LE no BOM");
  EXPECT_EQ(UpdateBehaviour::kOff.String(), "off");
  // Codes 22 and 24 lie on either side of the gap at 23. Closing the gap in the table would move
  // "notifications" to 23 and shift each code after it.
  EXPECT_EQ(Image(22).String(), "remote management off");
  EXPECT_EQ(Image(24).String(), "notifications");
  EXPECT_EQ(Image(31).String(), "calendar");
}

TEST(Enumerations, UnknownTextsFailAndKeepTheCode) {
  // Starts from a set code, so that both failures below can be seen to leave it as it was.
  Day d = Day::kMonday;
  base::Error err = d.SetString("saturday");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unknown enumeration: *specification.Day / \"saturday\"");
  EXPECT_EQ(d, Day::kMonday);

  // Go's quoting of the rejected text.
  err = d.SetString(std::string("a\"b\\c\x01\xff", 7));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(unknown enumeration: *specification.Day / "a\"b\\c\x01\xff")");

  // Image matters most here, as its empty entry at 23 must not match the empty text. The starting
  // code 2 must survive even for SourceType, whose table ends at 1, because a refusal leaves the
  // code untouched without judging it.
  auto refusesEmpty = [](const Expect& x) {
    auto [e, code] = x.set(2, "");
    ASSERT_TRUE(e) << x.name;
    EXPECT_EQ(e.Message(), std::string("unknown enumeration: *specification.") + x.name + " / \"\"");
    EXPECT_EQ(code, 2) << x.name;
  };
  for (const Expect& x : Enumerations()) refusesEmpty(x);

  // Near misses that differ from a real text in case, spacing or punctuation, or belong to another
  // enumeration. Matching is by exact bytes, so nothing is trimmed or folded.
  const struct {
    std::vector<std::string> texts;
    std::function<base::Error(std::string_view)> set;
  } refused[] = {
      {{"Shut down", "shutdown", "shut-down", " sleep", "sleep ", "Sleep", "fastuserswitch", "await log  in"},
       [](std::string_view s) { return ActionType().SetString(s); }},
      {{"SATURDAY", "saturday", " Saturday"}, [](std::string_view s) { return Day().SetString(s); }},
      {{"Error", "usb", "ipv4", "utf-8", "Ac power", "qke:logged in", "QKE:stdout", "localized name"},
       [](std::string_view s) {
         // Each is refused by the enumeration it resembles.
         for (auto e : {MessageLevel().SetString(s), PowerSourceType().SetString(s), ProtocolFamily().SetString(s),
                        Encoding().SetString(s), PowerState().SetString(s), ExternalUserTypes().SetString(s),
                        ExternalFiles().SetString(s), ProcessSignatureType().SetString(s)}) {
           // If one of the eight accepts the text, its empty error is returned and fails the check
           // in the loop below. The made-up error is reached only when all eight have refused.
           if (!e) return e;
         }
         return base::Errorf("refused");
       }},
      {{"shut down ", "Shut down", "action-cog", "", "23"}, [](std::string_view s) { return Image().SetString(s); }},
  };
  for (const auto& c : refused) {
    for (const auto& text : c.texts) EXPECT_TRUE(c.set(text)) << '"' << text << '"';
  }
}

TEST(Enumerations, CodesWithoutTextAreEmptyAndLogged) {
  // Hides the enumeration's type behind std::function, so that values of different types can share
  // one array and one loop.
  struct Case {
    std::function<std::string()> string;
    std::function<base::Result<std::string>()> text;
    std::function<base::Result<base::reflect::Any>()> plist;
    std::function<base::LogValue()> log;
    int64_t code;
    std::string type;
  };
  // Each lambda holds its own copy of v, so a Case doesn't depend on the temporary it was made
  // from.
  auto of = [](auto v, std::string type) {
    return Case{[v] { return v.String(); }, [v] { return v.MarshalText(); }, [v] { return v.MarshalPlist(); },
                [v] { return v.LogValue(); }, v.code, std::move(type)};
  };
  // Covers the unset code 0, a negative code, the first code past the end of several tables, and
  // Image's gap at 23, which is within the range but has an empty entry.
  const Case cases[] = {
      of(ActionType(0), "ActionType"), of(ActionType(32), "ActionType"), of(ActionType(-1), "ActionType"),
      of(TriggerType(22), "TriggerType"), of(ConditionType(21), "ConditionType"), of(Day(8), "Day"),
      of(SourceType(2), "SourceType"), of(Image(23), "Image"), of(Image(32), "Image"),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.code));
    // Made anew for each case, so the records start empty. Its destructor puts the previous
    // default logger back at the end of the iteration, before the next case installs its own.
    DebugLog log;
    EXPECT_EQ(c.string(), "");
    auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, base::Level::kDebug);
    EXPECT_EQ(records[0].message, "unimplemented enum");
    ASSERT_EQ(records[0].attrs.size(), 2u);
    EXPECT_EQ(records[0].attrs[0].key, "value");
    // The integer kind shows that the bare code was logged, not the enumeration, whose log form
    // would ask for the text again.
    EXPECT_EQ(records[0].attrs[0].value.kind(), base::LogValue::Kind::kInt);
    EXPECT_EQ(records[0].attrs[0].value.int_value(), c.code);
    EXPECT_EQ(records[0].attrs[1].key, "type");
    EXPECT_EQ(records[0].attrs[1].value.str(), c.type);

    auto text = c.text();
    // A missing text is not a failure: the marshalling calls succeed and carry the empty string.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
    auto plist = c.plist();
    ASSERT_TRUE(plist);
    ASSERT_TRUE(plist->As<std::string>());
    EXPECT_EQ(*plist->As<std::string>(), "");
    EXPECT_EQ(c.log().str(), "");
    // String, MarshalText, MarshalPlist and LogValue add one entry each. The vector read earlier
    // is a copy from after the first call, so the log has to be asked again.
    EXPECT_EQ(log.Records().size(), 4u);  // one entry per call
  }
}

// A record holding enumerations, as the model's records will.
struct Holder {
  Day day;
  std::vector<Day> days;
  std::optional<Right> right;
};
QK_RECORD(Holder, QK_FIELD(day, "json:\"day\" plist:\"day\" xml:\"day\" webform:\"day\""),
          QK_FIELD(days, "json:\"days\" plist:\"days\" xml:\"days\" webform:\"days,multiple\""),
          QK_FIELD(right, "json:\"right,omitempty\" plist:\"right,omitempty\" xml:\"right,omitempty\" "
                          "webform:\"right\""))
QK_DEFINE_RECORD(Holder)

bool operator==(const Holder& a, const Holder& b) {
  return a.day == b.day && a.days == b.days && a.right == b.right;
}

TEST(Enumerations, RecordsCarryTexts) {
  // Friday comes before Saturday although Saturday is code 1, so a codec that put the list into
  // code order would be caught.
  const Holder h{Day::kMonday, {Day::kFriday, Day::kSaturday}, Right::kCanRemove};

  auto json = base::json::Marshal(h);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"day":"Monday","days":["Friday","Saturday"],"right":"can remove"})");
  Holder back;
  ASSERT_FALSE(base::json::Unmarshal(*json, back));
  EXPECT_EQ(back, h);
  base::Error err = base::json::Unmarshal(R"({"day":"monday"})", back);
  ASSERT_TRUE(err);
  // Looks for the enumeration's message inside the error rather than comparing the whole, which
  // leaves room for words the JSON codec puts around it.
  EXPECT_NE(err.Message().find("unknown enumeration: *specification.Day / \"monday\""), std::string::npos)
      << err.Message();

  // A code without text is written as "" and is no error of the record.
  auto unset = base::json::Marshal(Holder{Day(0), {Day(8)}, std::nullopt});
  ASSERT_TRUE(unset);
  // The absent right is dropped through omitempty, while the unset day and the out-of-range day in
  // the list keep their places as empty strings.
  EXPECT_EQ(*unset, R"({"day":"","days":[""]})");

  auto xml = base::xml::Marshal(h);
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml, "<Holder><day>Monday</day><days>Friday</days><days>Saturday</days><right>can remove</right></Holder>");
  // Cleared before decoding, since a value left from an earlier decode could make the comparison
  // pass although nothing was read.
  back = {};
  ASSERT_FALSE(base::xml::Unmarshal(*xml, back));
  EXPECT_EQ(back, h);

  for (auto format : {common::plist::Format::kXML, common::plist::Format::kBinary, common::plist::Format::kOpenStep}) {
    auto plist = common::plist::Marshal(h, format);
    ASSERT_TRUE(plist) << format;
    back = {};
    auto result = common::plist::Unmarshal(*plist, back);
    ASSERT_FALSE(result.err) << result.err.Message();
    EXPECT_EQ(back, h) << format;
  }
  auto plist = common::plist::Marshal(h, common::plist::Format::kXML);
  ASSERT_TRUE(plist);
  // A round trip would also succeed if the day travelled as a number, so the text itself is looked
  // for. The XML format is used because it can be searched as plain text.
  EXPECT_NE(plist->find("<string>Monday</string>"), std::string::npos) << *plist;
}

TEST(Enumerations, PropertyListsOfOtherTypesAreRefused) {
  Day d = Day::kSunday;
  // The integer 5 would be a valid code of Day, which has seven, yet it is refused: numbers are
  // not a form a value takes outside the process. The three steps share d, so each also shows what
  // the one before left in it.
  auto result = common::plist::Unmarshal(
      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><integer>5</integer></plist>)", d);
  ASSERT_TRUE(result.err);
  // The message names `string' because the value is first decoded into a std::string. That step
  // fails before any text is looked up, so the code is kept.
  EXPECT_EQ(result.err.Message(),
            "plist: type mismatch: tried to decode plist type `integer' into value of type `string'");
  EXPECT_EQ(d, Day::kSunday);
  result = common::plist::Unmarshal(
      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><string>Friday</string></plist>)", d);
  ASSERT_FALSE(result.err);
  EXPECT_EQ(d, Day::kFriday);
  result = common::plist::Unmarshal(
      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><string>friday</string></plist>)", d);
  ASSERT_TRUE(result.err);
  // Here the decoding into a string succeeds and the lookup refuses it, so the error is the
  // enumeration's own.
  EXPECT_EQ(result.err.Message(), "unknown enumeration: *specification.Day / \"friday\"");
  EXPECT_EQ(d, Day::kFriday);
}

TEST(Enumerations, FormsChooseAmongTheTextsInCodeOrder) {
  const Holder h{Day::kMonday, {Day::kFriday}, std::nullopt};
  auto form = common::webform::NewEncoder({common::webform::EncoderFlag::kWithSelectElements})
                  .EncodeWithContext(base::Background(), base::reflect::Ref::Of(h), nullptr);
  ASSERT_TRUE(form) << form.error().Message();
  auto day = (*form)->Control("day");
  ASSERT_TRUE(day);
  EXPECT_EQ((*day)->Type, common::webform::FormControlType::kSelect);
  ASSERT_EQ((*day)->Options.size(), 7u);
  std::vector<std::string> values;
  for (const auto& o : (*day)->Options) values.push_back(o->Value);
  EXPECT_EQ(values, Day().AllStrings());
  // Options follow the codes from 1, so index 2 is code 3, Monday, the day that h holds.
  EXPECT_TRUE((*day)->Options[2]->Selected);

  Holder back;
  // The submitted days are out of the alphabet's order and start with code 1, and the decoded list
  // must keep them as sent. The right, absent in h, is filled in from its text.
  base::url::Values submitted({{"day", {"Tuesday"}}, {"days", {"Saturday", "Friday"}}, {"right", {"can read"}}});
  auto [extras, err] =
      common::webform::NewDecoder().DecodeValues(base::Background(), submitted, base::reflect::Ref::Of(back));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back, (Holder{Day::kTuesday, {Day::kSaturday, Day::kFriday}, Right::kCanRead}));
}

TEST(Enumerations, StringAndSetStringAllocateNothing) {
  // Both tables are used once before the counter is read; otherwise their construction would be
  // counted against the calls being measured.
  ActionType a(6);
  (void)a.String();  // the table is made on first use
  (void)Image().SetString("calendar");
  long before = allocations;
  const std::string& text = a.String();
  ActionType b;
  base::Error err = b.SetString("launch application");
  Image i;
  base::Error err2 = i.SetString("calendar");
  // Read before the first EXPECT, because the test library may allocate for its own purposes.
  long after = allocations;
  EXPECT_EQ(after - before, 0);
  EXPECT_EQ(text, "await cron");
  EXPECT_FALSE(err);
  EXPECT_FALSE(err2);
  EXPECT_EQ(b, ActionType::kLaunchApplication);
  // The counter might miss a copy of this text: it has ten characters, and common string
  // implementations store such short texts inside the object. Equal addresses show that no copy is
  // made, even when the second value is a temporary.
  EXPECT_EQ(&a.String(), &ActionType(6).String());  // the shared entry
  // The counter sees what does allocate.
  std::vector<std::string> all = a.AllStrings();
  // If the replaced operators were not in use, the counter would stand still and the zero above
  // would prove nothing. Building the list has to allocate room for its strings.
  EXPECT_GT(allocations - after, 0);
}

TEST(Scalars, TextForms) {
  // Reals are written out in plain decimals however small or large, with no exponent: 1e21 becomes
  // a 1 and 21 zeros. A whole number has no decimal point, and negative zero keeps its sign.
  const std::pair<double, std::string> reals[] = {
      {51.5, "51.5"}, {0.0000001, "0.0000001"}, {52, "52"}, {-0.1278, "-0.1278"}, {-0.0, "-0"},
      {1e21, "1000000000000000000000"}, {-0.0005, "-0.0005"}, {51.476853, "51.476853"},
  };
  for (const auto& [v, text] : reals) {
    EXPECT_EQ(Latitude(v).String(), text);
    EXPECT_EQ(Longitude(v).String(), text);
  }
  // The text form does no range check, so even a negative port is simply printed.
  EXPECT_EQ(Port(-1).String(), "-1");
  EXPECT_EQ(AudioVolume(75).String(), "75");
  EXPECT_EQ(TimeOut(0).String(), "0");
  EXPECT_EQ(Quiet(false).String(), "false");
  EXPECT_EQ(Quiet(true).String(), "true");
  EXPECT_EQ(UniqueID("ABC").String(), "ABC");
  EXPECT_EQ(base::MakeLogValue(UniqueID("a b")).str(), "a b");
  // A scalar that holds text is logged as a string, not as a structured value.
  EXPECT_EQ(base::MakeLogValue(Notification("n")).kind(), base::LogValue::Kind::kString);
  EXPECT_EQ(base::MakeLogValue(URL("https://x")).str(), "https://x");
}

// Scalars travel as their representation; the text form is not a codec.
struct Place {
  Latitude latitude;
  Port port;
  Quiet quiet;
  UniqueID id;
};
QK_RECORD(Place, QK_FIELD(latitude, "json:\"latitude\""), QK_FIELD(port, "json:\"port\""),
          QK_FIELD(quiet, "json:\"quiet\""), QK_FIELD(id, "json:\"uniqueID\""))
QK_DEFINE_RECORD(Place)

TEST(Scalars, CodecsCarryTheRepresentation) {
  // The latitude is chosen because its two forms differ: String gives "0.0000001", as checked
  // above, while JSON writes the number as 1e-7. Port and quiet must likewise appear unquoted.
  Place p{0.0000001, 8443, true, "X"};
  auto json = base::json::Marshal(p);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"latitude":1e-7,"port":8443,"quiet":true,"uniqueID":"X"})");
  Place back;
  ASSERT_FALSE(base::json::Unmarshal(*json, back));
  // Exact equality is right here, since the number written to JSON has to read back as the very
  // same double.
  EXPECT_EQ(back.latitude, 0.0000001);
  EXPECT_EQ(back.port, 8443);
  EXPECT_EQ(back.id, UniqueID("X"));
}

}  // namespace
}  // namespace specification
