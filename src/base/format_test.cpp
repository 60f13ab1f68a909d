/*
 * Checks the formatting functions against literal expected texts. Two of the tests are tables
 * whose rows pair an input, or an already formatted result, with the wanted string, and a loop at
 * the end compares them with EXPECT_EQ, so a failing row doesn't hide the rows after it. The third
 * test calls the quoting helpers directly. The tests share no changing state and can run in any
 * order.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace base {
namespace {

// Has a String method and nothing else, so the row that formats it with %v and %s shows that both
// verbs print what String returns.
struct Named {
  std::string String() const { return "named!"; }
};

// The Sprintf calls run while the table is built, before the first comparison. Several rows pin
// rounding: 2.675 under %.2f gives 2.67 because the nearest double lies just below 2.675, while
// 0.5 under %.0f and 0.25 under %.1f are exact ties and go to the even digit, 0 and 0.2.
TEST(Sprintf, MatchesGo) {
  // One byte list for three verbs: %s reads it as text (hi), %X as hex digits (6869), and %v as a
  // list of numbers ([104 105]).
  const std::vector<std::uint8_t> bytes{'h', 'i'};
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%q", "say \"hi\"\n"), R"("say \"hi\"\n")"},
      {Sprintf("%q", std::string("\0", 1)), R"("\x00")"},
      {Sprintf("%q", "\x7f"), R"("\x7f")"},
      {Sprintf("%q", "é"), "\"é\""},
      {Sprintf("%+q", "é"), R"("\u00e9")"},
      {Sprintf("%q", "\U0001F600"), "\"\U0001F600\""},
      {Sprintf("%+q", "\U0001F600"), R"("\U0001f600")"},
      {Sprintf("%q", "a\xffz"), R"("a\xffz")"},
      {Sprintf("%q", "\a\b\f\r\t\v\\"), R"("\a\b\f\r\t\v\\")"},
      {Sprintf("%q", "\u200b"), R"("\u200b")"},
      {Sprintf("%#q", "ab"), "`ab`"},
      {Sprintf("%#U", char32_t(0xE9)), "U+00E9 'é'"},
      {Sprintf("%U", char32_t(0x1F600)), "U+1F600"},
      {Sprintf("%c|%q", char32_t('x'), char32_t('\'')), R"(x|'\'')"},
      {Sprintf("%d %5d|%-5d|%05d %x %X %#x %o %#o %b", 42, 42, 42, -42, 255, 255, 255, 8, 8, 5),
       "42    42|42   |-0042 ff FF 0xff 10 010 101"},
      {Sprintf("%+d % d %.3d", 5, 5, 7), "+5  5 007"},
      {Sprintf("%+v %+v %#v %#v %#v", 3, std::vector<int>{1, 2}, "a", 255u, std::vector<std::string>{"x"}),
       R"(3 [1 2] "a" 0xff []string{"x"})"},
      {Sprintf("%v %t", true, false), "true false"},
      {Sprintf("%v %v %v %v", 1.5, 1e6, 1e-5, 123456.0), "1.5 1e+06 1e-05 123456"},
      {Sprintf("%v %v %v", 0.0, -0.0, 100.0), "0 -0 100"},
      {Sprintf("%f %.2f %e %g %.3g %G", 3.14159, 2.675, 1234.5678, 0.000012345, 3.14159, 1e-10),
       "3.141590 2.67 1.234568e+03 1.2345e-05 3.14 1E-10"},
      {Sprintf("%8.3f|%-8.2f|%08.3f", 3.14159, 2.5, -3.14159), "   3.142|2.50    |-003.142"},
      {Sprintf("%v %v %v", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
               std::numeric_limits<double>::quiet_NaN()),
       "+Inf -Inf NaN"},
      {Sprintf("%v", float(0.1f)), "0.1"},
      {Sprintf("%s|%10s|%-4s|%.2s", "abc", "abc", "ab", "héllo"), "abc|       abc|ab  |hé"},
      {Sprintf("%x % x %X", "hi", "hi", bytes), "6869 68 69 6869"},
      {Sprintf("%s %v", bytes, bytes), "hi [104 105]"},
      {Sprintf("%v %q", std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a", "b"}), R"([a b] ["a" "b"])"},
      {Sprintf("%v", std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]"},
      {Sprintf("%v", std::unordered_map<std::string, int>{{"b", 2}, {"a", 1}, {"c", 3}}), "map[a:1 b:2 c:3]"},
      {Sprintf("%v %v", std::optional<int>(), std::optional<int>(3)), "<nil> 3"},
      {Sprintf("%v %s", Named{}, Named{}), "named! named!"},
      {Sprintf("%T %T %T %T %T", 1, std::string(), std::vector<std::string>(), std::map<std::string, int64_t>(),
               std::optional<double>()),
       "int string []string map[string]int64 *float64"},
      {Sprintf("%d%%", 50), "50%"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%t", 1), "%!t(int=1)"},
      {Sprintf("a", 1, "b"), "a%!(EXTRA int=1, string=b)"},
      {Sprintf("%*d|%-*d", 4, 7, 3, 7), "   7|7  "},
      {Sprintf("%v %s", New("boom"), New("bang")), "boom bang"},
      {Sprintf("%+.3e|%10.4g|%-10v|%x|%#v|%.0f|%.1f", 12345.678, 0.00001234, 2.5, -255, 42, 0.5, 0.25),
       "+1.235e+04| 1.234e-05|2.5       |-ff|42|0|0.2"},
      {Sprintf("%v", Error()), "<nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A precision of -1 asks for the fewest digits that read back as the same double, so 5e-324, the
// smallest one above zero, needs a single digit. With 'g' and three digits, 99.99 carries over to
// 100.
TEST(FormatFloat, ShortestAndPrecision) {
  struct Case {
    double v;
    char fmt;
    int prec;
    std::string want;
  } cases[] = {
      {1e21, 'e', -1, "1e+21"}, {1e-7, 'e', -1, "1e-07"}, {123.456, 'f', -1, "123.456"},
      {0.1, 'g', -1, "0.1"},    {1e20, 'f', -1, "100000000000000000000"}, {5e-324, 'g', -1, "5e-324"},
      {2.5, 'f', 0, "2"},       {0.0, 'e', 2, "0.00e+00"}, {99.99, 'g', 3, "100"}, {1234567.0, 'g', -1, "1.234567e+06"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec, 64), c.want) << c.v << " " << c.fmt;
}

TEST(Quote, RunesAndBackquote) {
  EXPECT_EQ(QuoteRune(U'☺'), "'☺'");
  EXPECT_EQ(QuoteRuneToASCII(U'☺'), R"('\u263a')");
  // U+D800 is half of a surrogate pair and no character by itself, so it is quoted as U+FFFD.
  EXPECT_EQ(QuoteRune(0xD800), "'�'");
  EXPECT_TRUE(CanBackquote("a\tb"));
  EXPECT_FALSE(CanBackquote("a`b"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("\xff"));
}

}  // namespace
}  // namespace base
