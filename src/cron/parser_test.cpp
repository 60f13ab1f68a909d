#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strconv.h"
#include "cron/cron.h"
#include "cron/cron_internal.h"
#include "cron/lexer.h"

namespace cron {
namespace {

using namespace detail;  // the tests read the parser's and the search's internals

// The values of a field as "5", "1-3" or "*" (a wildcard's range).
std::vector<std::string> Values(const field& f) {
  std::vector<std::string> out;
  for (const auto& v : f.values) {
    if (auto* n = std::get_if<number>(&v)) {
      out.push_back(std::to_string(n->i));
    } else if (auto* r = std::get_if<numberRange>(&v)) {
      out.push_back(r->original == "*" ? "*" : std::to_string(r->start.i) + "-" + std::to_string(r->end.i));
    } else {
      out.push_back("wildcard");
    }
  }
  return out;
}

std::string ErrorOf(const base::Result<Expression>& r) { return r ? "" : r.error().Message(); }

TEST(LexerTest, TokensAndPositions) {
  auto lex = NewLexer("+*/15,JAN-fri ?\t@daily5\nx!");
  std::vector<std::string> got;
  for (;;) {
    Token t = lex.NextToken();
    got.push_back(t.String());
    if (t.Type == TokenType::kEOF || t.Type == TokenType::kError) break;
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "[1] plus: +", "[2] wildcard: *", "[3] step: /", "[5] number: 15", "[6] list separator: ,",
                     "[9] TokenToken(13): JAN", "[10] range: -", "[13] TokenToken(14): fri", "[14] whitespace:  ",
                     "[15] question mark: ?", "[16] whitespace: \t", "[22] nickname: @daily", "[23] number: 5",
                     "[24] newline: \n", "[25] identifier: x", "[26] error: !"}));
  // After the last token: an empty error token at position 0, every time.
  for (int i = 0; i < 2; ++i) {
    Token t = lex.NextToken();
    EXPECT_EQ(t.Type, TokenType::kError);
    EXPECT_EQ(t.RawValue, "");
    EXPECT_EQ(t.Position, 0);
  }
}

TEST(LexerTest, UnicodeLettersAndNames) {
  // Any letter makes an identifier; names are matched in upper case.
  auto lex = NewLexer("Ünï mAy");
  Token t = lex.NextToken();
  EXPECT_EQ(t.Type, TokenType::kIdentifier);
  EXPECT_EQ(t.RawValue, "Ünï");
  EXPECT_EQ(t.Position, 5);
  lex.NextToken();
  t = lex.NextToken();
  EXPECT_EQ(t.Type, TokenType::kMonthName);
  EXPECT_EQ(t.RawValue, "mAy");
  EXPECT_EQ(String(TokenType::kQuestionMark), "question mark");
  EXPECT_EQ(String(static_cast<TokenType>(99)), "TokenToken(99)");
}

TEST(ParseTest, Errors) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", "unsupported format: 0 field expression"},
      {" \t\u2003 ", "unsupported format: 0 field expression"},
      {"1 2 3", "unsupported format: 3 field expression"},
      {"1 2 3 4 5 6 7 8", "unsupported format: 8 field expression"},
      {"@DAILY", "unknown nickname: \"@DAILY\""},
      {"@", "unknown nickname: \"@\""},
      {"*", "invalid input: require token nickname, got: {wildcard * 1}"},
      {"5x", "invalid input: require token nickname, got: {error bad number syntax: \"5x\" 2}"},
      {"JAN", "invalid input: require token nickname, got: {TokenToken(13) JAN 3}"},
      {"60 * * * *", "invalid input: above maximum: 60 > 59"},
      {"* * 0 * *", "invalid input: below minimum: 0 < 1"},
      {"0 0 12 * * ? 1969", "invalid input: below minimum: 1969 < 1970"},
      {"* ? * * *", "invalid input: require value"},
      {"*/5x * * * *", "invalid input: require token number, got: {error bad number syntax: \"5x\" 4}"},
      {"5x * * * *", "invalid input: require value"},
      {"5! * * * *", "invalid input: incomplete"},
      {"* * * * MON 5", "invalid input: require value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(Parse(c.text)), c.want) << c.text;
  }
  EXPECT_TRUE(base::Is(Parse("").error(), ErrUnsupportedFormat));
  EXPECT_TRUE(base::Is(Parse("@DAILY").error(), ErrUnknownNickname));
  EXPECT_TRUE(base::Is(Parse("*").error(), ErrInvalidInput));
  // A number beyond 64 bits: the conversion's own range error, no sentinel.
  auto big = Parse("99999999999999999999 * * * *");
  ASSERT_FALSE(big);
  EXPECT_TRUE(base::Is(big.error(), base::ErrRange));
  EXPECT_FALSE(base::Is(big.error(), ErrInvalidInput));
}

TEST(ParseTest, Forms) {
  auto five = Parse("*/15 9-17 * * MON-FRI");
  ASSERT_TRUE(five) << five.error().Message();
  EXPECT_FALSE(five->second);
  EXPECT_FALSE(five->year);
  EXPECT_EQ(Values(*five->minute), (std::vector<std::string>{"0", "15", "30", "45"}));
  EXPECT_EQ(Values(*five->hour), (std::vector<std::string>{"9-17"}));
  EXPECT_EQ(Values(*five->dayOfWeek), (std::vector<std::string>{"1-5"}));

  auto six = Parse("30,0 * * * * *");
  ASSERT_TRUE(six);
  EXPECT_EQ(Values(*six->second), (std::vector<std::string>{"30", "0"}));
  EXPECT_FALSE(six->year);

  auto seven = Parse("0 0 12 * * ? 2030");
  ASSERT_TRUE(seven);
  EXPECT_EQ(Values(*seven->year), (std::vector<std::string>{"2030"}));
  EXPECT_EQ(Values(*seven->dayOfWeek), (std::vector<std::string>{"*"}));

  auto weekly = Parse("@weekly");
  ASSERT_TRUE(weekly);
  EXPECT_EQ(Values(*weekly->dayOfWeek), (std::vector<std::string>{"7"}));
  EXPECT_EQ(Values(*weekly->minute), (std::vector<std::string>{"0"}));
  // Only the nickname's letters count.
  for (const char* text : {"@daily5", "@daily,*"}) {
    auto daily = Parse(text);
    ASSERT_TRUE(daily) << text;
    EXPECT_EQ(Values(*daily->hour), (std::vector<std::string>{"0"}));
    EXPECT_EQ(Values(*daily->dayOfMonth), (std::vector<std::string>{"*"}));
  }
  auto reboot = Parse("@reboot");
  ASSERT_TRUE(reboot);
  EXPECT_TRUE(reboot->reboot);
  EXPECT_FALSE(reboot->minute || reboot->second || reboot->dayOfWeek);
}

TEST(ValidateTest, Segments) {
  struct Case {
    base::Error (*validate)(std::string_view);
    std::string text;
    std::string want;  // "" when valid
  };
  const Case cases[] = {
      {ValidateMinute, "60", "invalid input: above maximum: 60 > 59"},
      {ValidateMinute, "*/1", "invalid input: below minimum: 1 < 2"},
      {ValidateMinute, "*/60", "invalid input: above maximum: 60 > 59"},
      {ValidateMinute, "5/10", "invalid input: step requires range, like 5-59"},
      {ValidateMinute, "*/", "invalid input: require token number, got: {eof  2}"},
      {ValidateMinute, "1,,2", "invalid input: require value"},
      {ValidateMinute, "1,2,", "invalid input: require value"},
      {ValidateMinute, "1 2", "invalid input: incomplete"},
      {ValidateMinute, "5 , 6", "invalid input: incomplete"},
      {ValidateMinute, " \t5\u00a0", ""},
      {ValidateMinute, "07", ""},
      {ValidateMinute, "", "invalid input: require value"},
      {ValidateSecond, "59", ""},
      {ValidateHour, "5-5", "invalid input: equal range"},
      {ValidateHour, "10-5", "invalid input: invalid order 10 > 5"},
      {ValidateHour, "3-24", "invalid input: above maximum: 24 > 23"},
      {ValidateHour, "?", "invalid input: require value"},
      {ValidateHour, "5-", "invalid input: incomplete"},
      {ValidateDayOfMonth, "?", ""},
      {ValidateDayOfMonth, "JAN", "invalid input: require value"},
      {ValidateMonth, "DEC-JAN", "invalid input: invalid order DEC(12) > JAN(1)"},
      {ValidateMonth, "JAN/2", "invalid input: step requires range, like 1-12"},
      {ValidateMonth, "0-MAR", "invalid input: below minimum: 0 < 1"},
      {ValidateMonth, "MAR-MAR", "invalid input: equal range"},
      {ValidateMonth, "MON", "invalid input: require value"},
      {ValidateDayOfWeek, "1-5", "invalid input: incomplete"},
      {ValidateDayOfWeek, "0-SUN", "invalid input: equivalent range"},
      {ValidateDayOfWeek, "SUN-0", "invalid input: equivalent range"},
      {ValidateDayOfWeek, "SUN-SUN", "invalid input: equal range"},
      {ValidateDayOfWeek, "7-WED", "invalid input: invalid order 7 > WED(3)"},
      {ValidateDayOfWeek, "FRI-MON", "invalid input: invalid order FRI(5) > MON(1)"},
      {ValidateDayOfWeek, "8-FRI", "invalid input: above maximum: 8 > 7"},
      {ValidateDayOfWeek, "+", "invalid input: require value"},
      {ValidateDayOfWeek, "+MON,?", ""},
      {ValidateYear, "2199", ""},
      {ValidateYear, "2200", "invalid input: above maximum: 2200 > 2199"},
  };
  for (const auto& c : cases) {
    base::Error err = c.validate(c.text);
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.text;
  }
}

TEST(ValidateTest, FieldValues) {
  struct Case {
    base::Result<field> (*parse)(std::string_view);
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {parseMinuteField, "5-30/10", {"5", "15", "25"}},
      {parseMinuteField, "07,7", {"7", "7"}},
      {parseMonthField, "jan-Mar", {"1-3"}},
      {parseMonthField, "*/3", {"1", "4", "7", "10"}},
      {parseMonthField, "FEB-6/2", {"2", "4", "6"}},
      {parseDayOfWeekField, "*/2", {"7", "2", "4", "6"}},
      {parseDayOfWeekField, "SUN-WED", {"0-3"}},
      {parseDayOfWeekField, "0,7,SUN", {"7", "7", "7"}},
      {parseDayOfWeekField, "MON-FRI", {"1-5"}},
      {parseDayOfWeekField, "1-FRI", {"1-5"}},
      {parseDayOfWeekField, "MON-5", {"1-5"}},
      {parseDayOfWeekField, "?", {"*"}},
      {parseDayOfMonthField, "*,5", {"*", "5"}},
  };
  for (const auto& c : cases) {
    auto f = c.parse(c.text);
    ASSERT_TRUE(f) << c.text << ": " << f.error().Message();
    EXPECT_EQ(Values(*f), c.want) << c.text;
  }
  auto plus = parseDayOfWeekField("+MON");
  ASSERT_TRUE(plus);
  EXPECT_TRUE(plus->explicitAnd);
  EXPECT_FALSE(parseDayOfWeekField("MON")->explicitAnd);
}

}  // namespace
}  // namespace cron
