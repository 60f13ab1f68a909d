/*
 * Calls the template functions by name through their table and compares the printed outcome, so
 * values, missing values and errors are all checked as plain strings. Funcs fixes the clock and a
 * zone one hour ahead of UTC, which makes local times predictable. Day supplies a value with a
 * text form and Either one that switches between a time and seconds, to reach the branches that
 * plain values do not.
 */
#include "common/specification/editor/block/functions.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/format.h"
#include "common/specification/runtime/core/interfaces.h"

namespace common::specification::editor::block {
namespace {

using base::htmltemplate::Value;

// The choice cases match the text from String and not the number. Every value other than 1 reads
// as "Tuesday".
struct Day {
  int value = 0;
  std::string String() const { return value == 1 ? "Monday" : "Tuesday"; }
};
QK_NAMED(Day, value)

// Holds a time or seconds, as the model's unions do.
class Either final : public runtime::Ambiguous {
 public:
  std::optional<base::Time> time;
  int64_t seconds = 0;
  base::reflect::Ref AmbiguousValue() const override {
    auto* self = const_cast<Either*>(this);
    // The time wins while it is set; seconds are seen only once it is empty, so a test has to
    // reset time before relying on seconds.
    return time ? base::reflect::Ref::Of(*self->time) : base::reflect::Ref::Of(self->seconds);
  }
};

struct Funcs {
  // The zone is 3600 seconds ahead, so the 08:30 UTC used below is expected as 09:30.
  base::htmltemplate::FuncMap f = TemplateFuncs(
      std::make_shared<base::FakeClock>(base::Date(2026, base::Month::kMarch, 1, 8, 30, 0, 0, base::UTC())),
      base::FixedZone("CET", 3600));

  // The result printed, or "error: " and the text.
  std::string call(const std::string& name, std::vector<Value> args) {
    auto r = f.at(name)(args);
    if (!r) return "error: " + r.error().Message();
    // A result without a value gets its own mark, which keeps it apart from an empty string.
    if (!r->IsValid()) return "<none>";
    return base::Sprintf("%v", base::reflect::Any::Copy(r->Ref()));
  }
};

// The kind under test follows from the deduced T, which is why integers are spelled int64_t{5} and
// texts std::string at the calls.
template <class T>
Value own(T v) {
  return Value::Owned(base::reflect::Any(std::move(v)));
}

TEST(BlockFunctions, DatesAndTimes) {
  Funcs fn;
  base::Time t = base::Date(2026, base::Month::kMarch, 1, 8, 30, 0, 0, base::UTC());
  EXPECT_EQ(fn.call("dateTimeLocal", {own(t)}), "2026-03-01 09:30:00");
  EXPECT_EQ(fn.call("dateTimeLocal", {own(std::optional<base::Time>(t))}), "2026-03-01 09:30:00");
  EXPECT_EQ(fn.call("timeLocal", {own(t)}), "09:30:00");
  EXPECT_EQ(fn.call("dateTimeLocal", {Value()}), "error: unable to convert nil time to HTML Date Time");
  EXPECT_EQ(fn.call("dateTimeLocal", {own(std::optional<base::Time>())}),
            "error: unable to convert nil time to HTML Date Time");
  // A string is neither a time nor an empty one, so the message names its type and does not speak
  // of nil.
  EXPECT_EQ(fn.call("dateTimeLocal", {own(std::string("x"))}), "error: unable to convert string to HTML Date Time");
  EXPECT_EQ(fn.call("timeLocal", {Value()}), "error: unable to convert nil time to HTML Time");
  EXPECT_EQ(fn.call("timeLocal", {own(std::optional<int64_t>())}), "error: unable to convert nil time to HTML Time");
  EXPECT_EQ(fn.call("timeLocal", {own(true)}), "error: unable to convert bool to HTML Time");
  // Covers the last second of the day, a whole day wrapping to zero, an ordinary time (45296 is 12
  // * 3600 + 34 * 60 + 56) and a negative count.
  for (auto [seconds, want] : std::vector<std::pair<int64_t, std::string>>{
           {0, "00:00:00"}, {86399, "23:59:59"}, {86400, "00:00:00"}, {45296, "12:34:56"}, {-1, "23:59:59"}}) {
    EXPECT_EQ(fn.call("timeLocal", {own(seconds)}), want) << seconds;
  }
  EXPECT_EQ(fn.call("timeLocal", {own(std::optional<int64_t>(32400))}), "09:00:00");
  EXPECT_EQ(fn.call("dateTimeZone", {}), "CET");
  // A zone without a name makes dateTimeZone fall back to "UTC".
  auto utc = TemplateFuncs(std::make_shared<base::FakeClock>(t), base::FixedZone("", 0));
  auto zone = utc.at("dateTimeZone")({});
  ASSERT_TRUE(zone);
  EXPECT_EQ(*zone->As<std::string>(), "UTC");

  auto ambiguous = std::make_shared<Either>();
  ambiguous->time = t;
  // Declared as a pointer to the base because unambiguous looks for exactly that type. It shares
  // the object with ambiguous, so the changes made below show through it.
  std::shared_ptr<runtime::Ambiguous> held = ambiguous;
  EXPECT_EQ(fn.call("dateTimeLocal", {own(held)}), "2026-03-01 09:30:00");
  ambiguous->time.reset();
  ambiguous->seconds = 60;
  // The same holder now gives seconds, which dateTimeLocal does not accept; the message names the
  // alternative held, int64, and not the holder. timeLocal takes the 60 as one minute past
  // midnight.
  EXPECT_EQ(fn.call("dateTimeLocal", {own(held)}), "error: unable to convert int64 to HTML Date Time");
  EXPECT_EQ(fn.call("timeLocal", {own(held)}), "00:01:00");
  // What the date control asks before it shows a bound as a date.
  EXPECT_EQ(fn.call("isDateTime", {own(held)}), "false");
  EXPECT_EQ(fn.call("isDateTime", {own(t)}), "true");
  EXPECT_EQ(fn.call("isDateTime", {Value()}), "false");
  EXPECT_EQ(fn.call("isDateTime", {own(std::string("x"))}), "false");
}

TEST(BlockFunctions, ChoicesAndNumbers) {
  Funcs fn;
  // Each entry is the two arguments and the printed result. An empty optional integer equals "0"
  // while a missing value equals the empty text, and matching is case-sensitive. A floating-point
  // number has no choice text and fails.
  std::vector<std::pair<std::vector<Value>, std::string>> choices = {
      {{Value(), own(std::string(""))}, "true"},
      {{own(std::optional<int64_t>()), own(std::string("0"))}, "true"},
      {{own(int64_t{5}), own(std::string("5"))}, "true"},
      {{own(Day{1}), own(std::string("Monday"))}, "true"},
      {{own(Day{1}), own(std::string("monday"))}, "false"},
      {{own(std::optional<std::string>()), own(std::string(""))}, "true"},
      {{own(1.5), own(std::string("1.5"))}, "error: choice requires string: 1.5 (float64)"},
  };
  for (auto& [args, want] : choices) EXPECT_EQ(fn.call("choice", args), want);

  std::vector<Day> days = {Day{1}, Day{2}};
  EXPECT_EQ(fn.call("choiceContains", {own(days), own(std::string("Tuesday"))}), "true");
  EXPECT_EQ(fn.call("choiceContains", {Value(), own(std::string("Tuesday"))}), "false");
  EXPECT_EQ(fn.call("choiceContains", {own(std::string("Tuesday")), own(std::string("Tuesday"))}),
            "error: slice required");
  // Plain strings have no string hook, so both elements are skipped and the result is empty
  // without being an error.
  auto plain = ConvertToStrings(own(std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
  EXPECT_EQ(*ConvertToStrings(own(std::optional<std::vector<Day>>())), std::vector<std::string>{});

  EXPECT_EQ(fn.call("resolve", {own(std::optional<bool>(false))}), "false");
  EXPECT_EQ(fn.call("resolve", {own(std::optional<bool>())}), "<none>");
  EXPECT_EQ(fn.call("resolve", {own(true)}), "true");

  EXPECT_EQ(fn.call("mod", {own(int64_t{7}), own(int64_t{3})}), "1");
  EXPECT_EQ(fn.call("mod", {own(int64_t{-7}), own(int64_t{3})}), "-1");
  EXPECT_EQ(fn.call("mod", {own(int64_t{7}), own(int64_t{0})}), "0");
  // The one int64 division whose quotient does not fit; mod has to answer it without dividing.
  EXPECT_EQ(fn.call("mod", {own(std::numeric_limits<int64_t>::min()), own(int64_t{-1})}), "0");

  EXPECT_EQ(fn.call("inc", {own(int64_t{0})}), "1");
  EXPECT_EQ(fn.call("inc", {own(std::string("41"))}), "42");
  EXPECT_EQ(fn.call("inc", {own(std::string("x"))}), "error: strconv.ParseInt: parsing \"x\": invalid syntax");
  EXPECT_EQ(fn.call("inc", {Value()}), "error: unable to inc <nil> as int");
  // The number in the message is one more than the argument, since inc reports the result it could
  // not form.
  EXPECT_EQ(fn.call("inc", {own(std::numeric_limits<int64_t>::max())}),
            "error: strconv.ParseInt: parsing \"9223372036854775808\": value out of range");
}

}  // namespace
}  // namespace common::specification::editor::block
