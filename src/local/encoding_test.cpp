/*
 * Checks how typed values are read out of decoded JSON trees and how placeholders in a text are
 * replaced, by result and by log output alike. Decode makes the tree, a read returns a value or
 * the caller's fallback, and log.Take() hands over the lines logged meanwhile. So a read has to
 * run before the Take that checks it, and tests whose wording depends on the locale call
 * testing::PinLocale first.
 */
#include "local/encoding.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/json.h"
#include "local/local_testing.h"

namespace local {
namespace {

// Bad JSON fails the test and shows the text, but EXPECT_FALSE does not stop it: the caller goes
// on with whatever the tree then holds.
base::reflect::Any Decode(std::string_view json) {
  base::reflect::Any tree;
  EXPECT_FALSE(base::json::Unmarshal(json, tree)) << json;
  return tree;
}

// The quotes keep a present string apart from an absent one: the text none prints as "none", a
// missing value as none.
std::string Text(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "none"; }
std::string Text(const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "none"; }
std::string Text(const std::optional<base::Time>& t) { return t ? t->UTC().Format(base::kRFC3339Nano) : "none"; }

// One table: every read with its result and the exact lines it logged.
TEST(Encoding, TypedReadsFallBackAndLogWrongKinds) {
  const base::reflect::Any tree = Decode(
      R"({"s":"text","n":2,"t":true,"f":false,"null":null,"frac":-2.7,"d":{"k":1},"a":[1],)"
      R"("date":"2026-12-16T03:24:41Z","nano":"2026-12-16T03:24:41.000000005Z","empty":"","word":"soon"})");
  // The line logged for a wrong kind ends with the whole tree, so the expected lines are built
  // from this text.
  const std::string whole = Describe(tree);
  const base::reflect::Any notADictionary = std::string("text");
  // Dictionary and array reads return pointers. Their cases compare addresses, which proves that
  // the caller's own fallback came back and not an equal copy.
  const Dictionary fallbackDictionary;
  const Array fallbackArray;
  const base::Time t = base::Date(2026, base::Month::kDecember, 16, 3, 24, 41, 0, base::UTC());
  using E = KIVOQKLEncoding;

  struct Case {
    std::string name;
    // Deferred, so that the read runs in the loop below while log exists; a value computed while
    // the table is built would log too early.
    std::function<std::string()> read;
    std::string want;
    std::vector<std::string> logged;
  };
  // Absent keys, nulls and trees that are no dictionary give the fallback silently; a present
  // value of the wrong kind gives it with a log line. Numbers and booleans convert: 2 reads as
  // true, true as 1, and -2.7 as -2, where rounding down would give -3. An empty date counts as
  // absent, while "soon" is logged.
  const std::vector<Case> cases = {
      {"string", [&] { return Text(E::stringFromDictionary(tree, "s", "fb")); }, "\"text\"", {}},
      {"null is silent", [&] { return Text(E::stringFromDictionary(tree, "null", "fb")); }, "\"fb\"", {}},
      {"absent is silent", [&] { return Text(E::stringFromDictionary(tree, "x", std::nullopt)); }, "none", {}},
      {"number for string",
       [&] { return Text(E::stringFromDictionary(tree, "n", "fb")); },
       "\"fb\"",
       {"expect n as string in dictionary " + whole}},
      {"no dictionary", [&] { return Text(E::stringFromDictionary(nullptr, "s", "fb")); }, "\"fb\"", {}},
      {"not a dictionary", [&] { return Text(E::stringFromDictionary(notADictionary, "s", "fb")); }, "\"fb\"", {}},
      {"exists", [&] { return std::to_string(E::existsInDictionary(tree, "s")); }, "1", {}},
      {"null does not exist", [&] { return std::to_string(E::existsInDictionary(tree, "null")); }, "0", {}},
      {"2 is true", [&] { return std::to_string(E::boolFromDictionary(tree, "n", false)); }, "1", {}},
      {"text for boolean",
       [&] { return std::to_string(E::boolFromDictionary(tree, "s", true)); },
       "1",
       {"expect s as boolean in dictionary " + whole}},
      {"optional absent", [&] { return Text(E::optionalBoolFromDictionary(tree, "x", std::nullopt)); }, "none", {}},
      {"optional false kept", [&] { return Text(E::optionalBoolFromDictionary(tree, "f", true)); }, "false", {}},
      {"integer cut toward zero", [&] { return std::to_string(E::integerFromDictionary(tree, "frac", 0)); }, "-2", {}},
      {"true reads 1", [&] { return std::to_string(E::integerFromDictionary(tree, "t", 0)); }, "1", {}},
      {"text for integer",
       [&] { return std::to_string(E::integerFromDictionary(tree, "s", 7)); },
       "7",
       {"expect s as integer in dictionary " + whole}},
      {"dictionary",
       [&] { return Describe(*E::dictionaryFromDictionary(tree, "d", &fallbackDictionary)); },
       R"({"k":1})",
       {}},
      {"array for dictionary",
       [&] { return std::to_string(E::dictionaryFromDictionary(tree, "a", &fallbackDictionary) == &fallbackDictionary); },
       "1",
       {"expect a as dictionary in dictionary " + whole}},
      {"array", [&] { return std::to_string(E::arrayFromDictionary(tree, "a", nullptr)->size()); }, "1", {}},
      {"dictionary for array",
       [&] { return std::to_string(E::arrayFromDictionary(tree, "d", &fallbackArray) == &fallbackArray); },
       "1",
       {"expect d as array in dictionary " + whole}},
      {"empty date is silent", [&] { return Text(E::dateFromDictionary(tree, "empty", std::nullopt)); }, "none", {}},
      {"a word for a date",
       [&] { return Text(E::dateFromDictionary(tree, "word", t)); },
       "2026-12-16T03:24:41Z",
       {"expect word as RFC3339 date in dictionary " + whole}},
      {"date", [&] { return Text(E::dateFromDictionary(tree, "date", std::nullopt)); }, "2026-12-16T03:24:41Z", {}},
      {"date with nine digits",
       [&] { return Text(E::dateFromDictionary(tree, "nano", std::nullopt)); },
       "2026-12-16T03:24:41.000000005Z",
       {}},
      {"number for date",
       [&] { return Text(E::dateFromDictionary(tree, "n", std::nullopt)); },
       "none",
       {"expect n as date in dictionary " + whole}},
  };
  testing::LogLines log;
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(), c.want) << c.name;
    // Take has to empty the log too: a silent case that follows a logged one expects no lines.
    EXPECT_EQ(log.Take(), c.logged) << c.name;
  }
}

// The keys are the prefix plus X, Y, Width and Height. A null value still counts as a present key
// and reads as 0, but one absent key discards the others: without windowHeight the result is {9,
// 9, 9, 9}, not {1, 2, 3, 9}.
TEST(Encoding, RectanglesNeedAllFourKeys) {
  const Rect fallback{9, 9, 9, 9};
  testing::LogLines log;
  EXPECT_EQ(KIVOQKLEncoding::rectFromDictionary(
                Decode(R"({"windowX":1,"windowY":null,"windowWidth":3,"windowHeight":4})"), "window", fallback),
            (Rect{1, 0, 3, 4}));
  EXPECT_EQ(KIVOQKLEncoding::rectFromDictionary(Decode(R"({"windowX":1,"windowY":2,"windowWidth":3})"), "window",
                                                fallback),
            fallback);
  EXPECT_EQ(KIVOQKLEncoding::rectFromDictionary(nullptr, "window", fallback), fallback);
  EXPECT_EQ(log.Take(), std::vector<std::string>{});
  const base::reflect::Any wrong = Decode(R"({"wX":"1","wY":2,"wWidth":3,"wHeight":4})");
  // The key wX is present, so the rectangle is still built: its text "1" reads as 0, not as the
  // fallback's 9, and is logged.
  EXPECT_EQ(KIVOQKLEncoding::rectFromDictionary(wrong, "w", fallback), (Rect{0, 2, 3, 4}));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"expect wX as integer in dictionary " + Describe(wrong)});
}

// Parts that are zero are left out, unless the whole is zero. Hours are the largest unit: 90000 =
// 25 * 3600 stays "25 hours" and does not become a day and an hour.
TEST(Encoding, DurationsInWords) {
  testing::PinLocale();
  EXPECT_EQ(KIVOQKLEncoding::duration(5400), "1 hour, 30 minutes");
  EXPECT_EQ(KIVOQKLEncoding::duration(0), "0 seconds");
  EXPECT_EQ(KIVOQKLEncoding::duration(3661), "1 hour, 1 minute, 1 second");
  EXPECT_EQ(KIVOQKLEncoding::duration(90000), "25 hours");
}

// Each entry renders into the text as the earlier ones left it.
TEST(Encoding, LocalisableTexts) {
  testing::PinLocale();
  const std::string date = "2026-12-16T03:24:41Z";
  struct Case {
    std::string name;
    std::optional<std::string> text;
    std::string locales;  // JSON; "" for nothing
    std::string want;
    std::vector<std::string> logged;
  };
  // A time in seconds wraps at a day: 90000 - 86400 = 3600, so 1:00 AM. Where "date" and "seconds"
  // are both given, type "date" uses the date. An entry that cannot be rendered leaves the text
  // alone and the next one still runs. Several matches are all replaced and logged once, with the
  // text after replacement. In the last case "Wait %a" becomes "Wait 1 minute", whose "minute" the
  // second entry turns into "2 seconds".
  const std::vector<Case> cases = {
      {"nothing", "In %d", "", "In %d", {}},
      {"null", "In %d", "null", "In %d", {}},
      {"empty list", "In %d", "[]", "In %d", {}},
      {"no text", std::nullopt, R"([{"find":"%d","type":"duration","seconds":1}])", "", {}},
      {"duration", "Sleep in %d", R"([{"find":"%d","type":"duration","seconds":5400}])",
       "Sleep in 1 hour, 30 minutes", {}},
      {"time of day", "At %t", R"([{"find":"%t","type":"time","seconds":3600}])", "At 1:00\u202fAM", {}},
      {"time of day wraps", "At %t", R"([{"find":"%t","type":"time","seconds":90000}])", "At 1:00\u202fAM", {}},
      {"date time", "On %d", R"([{"find":"%d","type":"date time","date":")" + date + R"("}])",
       "On Dec 16, 2026, 3:24\u202fAM", {}},
      {"date", "On %d", R"([{"find":"%d","type":"date","date":")" + date + R"(","seconds":5}])", "On Dec 16, 2026", {}},
      {"time of a date", "At %d", R"([{"find":"%d","type":"time","date":")" + date + R"("}])", "At 3:24\u202fAM", {}},
      {"duration with a date", "In %d", R"([{"find":"%d","type":"duration","date":")" + date + R"("}])", "In %d",
       {"unknown or misconfigured locale type: duration in {\"date\":\"" + date +
        "\",\"find\":\"%d\",\"type\":\"duration\"}"}},
      {"date without a date", "On %d", R"([{"find":"%d","type":"date","seconds":5}])", "On %d",
       {"unknown or misconfigured locale type: date in {\"find\":\"%d\",\"seconds\":5,\"type\":\"date\"}"}},
      {"bad date", "On %d", R"([{"find":"%d","type":"date","date":"soon"}])", "On %d",
       {"invalid locale date: soon"}},
      {"no find", "On %d", R"([{"type":"duration","seconds":5},{"find":"%d","type":"duration","seconds":5}])",
       "On 5 seconds", {"locale missing find"}},
      {"not a dictionary", "On %d", R"([3,{"find":"%d","type":"duration","seconds":5}])", "On 5 seconds", {}},
      {"no match", "On", R"([{"find":"%d","type":"duration","seconds":5}])", "On", {}},
      {"two matches", "%t and %t", R"([{"find":"%t","type":"time","seconds":3600}])", "1:00\u202fAM and 1:00\u202fAM",
       {"locale matched multiple: 2 in '%t' in '1:00\u202fAM and 1:00\u202fAM'"}},
      {"second inside the first", "Wait %a",
       R"([{"find":"%a","type":"duration","seconds":60},{"find":"minute","type":"duration","seconds":2}])",
       "Wait 1 2 seconds", {}},
  };
  testing::LogLines log;
  for (const Case& c : cases) {
    // An empty string is not valid JSON and would fail inside Decode, so that case passes an empty
    // Any directly.
    base::reflect::Any locales = c.locales.empty() ? base::reflect::Any() : Decode(c.locales);
    EXPECT_EQ(KIVOQKLEncoding::string(c.text, locales), c.want) << c.name;
    EXPECT_EQ(log.Take(), c.logged) << c.name;
  }
}

}  // namespace
}  // namespace local
