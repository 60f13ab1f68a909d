// Number and truth-value parsing, quoting and unquoting against golden tables
// written by Go's strconv (tools/golden/strconv_golden.go and
// quote_golden.go), plus the error's shape.
#include "base/format.h"
#include "base/golden_testing.h"
#include "base/strconv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/testdata_testing.h"

namespace base {
namespace {

// Compares doubles by bit pattern, so -0 differs from 0 and a rounding error in the last bit
// shows. NaN has many patterns, hence the single word for all of them.
std::string Bits(double v) {
  if (std::isnan(v)) return "nan";
  // Sixteen hex digits and the terminating NUL; 1.0 gives 3ff0000000000000.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
  return buf;
}

template <class T, class F>
std::string Outcome(const Result<T>& r, F show) {
  // show runs only on success, so a failed Result is never dereferenced.
  return r ? "ok " + show(*r) : "err " + r.error().Message();
}

// Each row holds the function, base, bit size, hex-coded input and expected outcome. The outcome
// is one string, "ok" with the value or "err" with the full message, so the wording of errors is
// checked along with the numbers.
TEST(Strconv, MatchesTheGoldenTable) {
  const std::string path = std::string(base::testdata::kFolder) + "/strconv.txt";
  int rows = 0;
  for (const auto& f : golden::ReadTable(path)) {
    const std::string line = Sprintf("%v", f);
    // Must be an ASSERT: the fields are indexed right below, and a short row has to stop the test
    // first.
    ASSERT_EQ(f.size(), 5u) << line;
    rows++;
    const std::string s = HexDecode(f[3]).value();
    // Both columns are converted for every row, even for functions that ignore them, so they must
    // hold numbers throughout; std::stoi throws otherwise.
    const int radix = std::stoi(f[1]), bits = std::stoi(f[2]);
    auto dec = [](auto v) { return std::to_string(v); };
    std::string got;
    if (f[0] == "ParseInt") got = Outcome(ParseInt(s, radix, bits), dec);
    else if (f[0] == "ParseUint") got = Outcome(ParseUint(s, radix, bits), dec);
    else if (f[0] == "Atoi") got = Outcome(Atoi(s), dec);
    else if (f[0] == "ParseFloat") got = Outcome(ParseFloat(s, bits), Bits);
    else if (f[0] == "ParseBool") got = Outcome(ParseBool(s), [](bool b) { return std::string(b ? "true" : "false"); });
    else FAIL() << line;
    // Go gives a clamped value with a range error; the table keeps only the error.
    EXPECT_EQ(got, f[4]) << f[0] << " " << radix << " " << bits << " \"" << s << "\"";
  }
  // A truncated or empty table would otherwise pass without testing anything.
  EXPECT_GT(rows, 4000);
}

TEST(Strconv, ErrorsAreNumErrorsWrappingTheirCause) {
  // Eight signed bits end at 127, so 300 is well-formed text that fails on range alone.
  Error range = ParseInt("300", 10, 8).error();
  EXPECT_TRUE(Is(range, ErrRange));
  EXPECT_FALSE(Is(range, ErrSyntax));
  const NumError* e = As<NumError>(range);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Func, "ParseInt");
  EXPECT_EQ(e->Num, "300");

  // An exponent mark with no digits after it is malformed, not out of range.
  Error syntax = ParseFloat("1e", 64).error();
  EXPECT_TRUE(Is(syntax, ErrSyntax));
  // One below the smallest int64_t, so the digits are fine and only the range fails.
  Error atoi = Atoi("-9223372036854775809").error();
  EXPECT_TRUE(Is(atoi, ErrRange));
  EXPECT_EQ(atoi.Message(), "strconv.Atoi: parsing \"-9223372036854775809\": value out of range");
  // The text is quoted the Go way.
  EXPECT_EQ(ParseBool("a\"\tb").error().Message(), R"(strconv.ParseBool: parsing "a\"\tb": invalid syntax)");
}

TEST(Strconv, FormatIntWritesLowerCaseDigitsAndReadsBack) {
  struct Case {
    int64_t v;
    int base;
    std::string want;
  };
  // kMin has no positive counterpart in int64_t: its magnitude is one more than kMax, which is why
  // the base 36 texts below end in 8 and 7.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // For example, 300 is 8 * 36 + 12, and digit 12 is "c", giving "8c".
  const std::vector<Case> cases = {
      {0, 36, "0"},
      {300, 36, "8c"},
      {100, 36, "2s"},
      {-1, 36, "-1"},
      {35, 36, "z"},
      {1734567890123, 36, "m4ukxpsb"},
      {kMax, 36, "1y2p0ij32e8e7"},
      {kMin, 36, "-1y2p0ij32e8e8"},
      {kMax, 7, "22341010611245052052300"},
      {kMin, 2, "-1" + std::string(63, '0')},
      {255, 16, "ff"},
      {-255, 10, "-255"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatInt(c.v, c.base), c.want) << c.v << " base " << c.base;
  }
  // Reads the text back in every base at both ends of the range and around digit carries: 1296 is
  // 36 * 36, so it is "100" in base 36, and -37 is "-11".
  for (int base = 2; base <= 36; ++base) {
    for (int64_t v : {kMin, kMin + 1, int64_t{-37}, int64_t{0}, int64_t{1}, int64_t{1296}, kMax}) {
      EXPECT_EQ(ParseInt(FormatInt(v, base), base, 64), v) << v << " base " << base;
    }
  }
}

// Rows have three fields: function, input and expected outcome. The input is a decimal number for
// the character functions and hex-coded bytes for the others, so character rows are finished
// before any hex decoding.
TEST(Strconv, QuotingMatchesTheGoldenTable) {
  const std::string path = std::string(base::testdata::kFolder) + "/quote.txt";
  int rows = 0;
  for (const auto& f : golden::ReadTable(path)) {
    const std::string line = Sprintf("%v", f);
    ASSERT_EQ(f.size(), 3u) << line;
    rows++;
    auto ok = [](const std::string& v) { return "ok " + HexEncode(v); };
    if (f[0] == "QuoteRune" || f[0] == "QuoteRuneToASCII") {
      // stoll covers the whole unsigned 32-bit range, which a 32-bit int would not.
      const char32_t r = static_cast<char32_t>(std::stoll(f[1]));
      EXPECT_EQ(ok(f[0] == "QuoteRune" ? QuoteRune(r) : QuoteRuneToASCII(r)), f[2]) << line;
      continue;
    }
    const std::string s = HexDecode(f[1]).value();
    std::string got;
    if (f[0] == "Unquote") {
      Result<std::string> u = Unquote(s);
      got = u ? ok(*u) : "err " + u.error().Message();
      if (!u) {
        // The message alone would not show that the cause is wrapped so that Is can find it.
        EXPECT_TRUE(Is(u.error(), ErrSyntax)) << line;
      }
    } else if (f[0] == "Quote") {
      got = ok(Quote(s));
    } else if (f[0] == "QuoteToASCII") {
      got = ok(QuoteToASCII(s));
    } else if (f[0] == "CanBackquote") {
      got = CanBackquote(s) ? "true" : "false";
    } else {
      FAIL() << line;
    }
    EXPECT_EQ(got, f[2]) << f[0] << " `" << s << "`";
  }
  EXPECT_GT(rows, 100);
}

TEST(Strconv, UnquoteReadsWhatQuoteWrites) {
  using namespace std::string_literals;
  // The s suffix keeps the length of each literal; without it the text starting with \x00 would be
  // read as empty. The bytes \xff and \xfe are invalid UTF-8 and must come back as the same bytes,
  // not as U+FFFD, which works because Quote writes them as escapes.
  for (const std::string& text : {""s, "plain"s, "tab\t\"\\'`"s, "\x00\x01\x7f\xff\xfe"s, "h\u00e9 \U0001F600 \u2028\u00a0"s}) {
    EXPECT_EQ(Unquote(Quote(text)), Result<std::string>(text)) << Quote(text);
    EXPECT_EQ(Unquote(QuoteToASCII(text)), Result<std::string>(text)) << QuoteToASCII(text);
  }
}

}  // namespace
}  // namespace base
