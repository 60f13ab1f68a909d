/*
 * Checks the lexer by comparing the message form of its tokens with expected text. The table of
 * query texts goes through Lex, which makes a lexer and drains it until the eof or error token, so
 * a row fixes kind, raw text and end offset at once. The other tests build Token values directly,
 * or hold a lexer themselves to read past the end, to read a long text and to drop it early.
 */
#include "common/specification/editor/query/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common::specification::editor::query {
namespace {

// Every token up to the final one, in message form.
std::vector<std::string> Lex(std::string text) {
  auto lex = Lexer::New(std::move(text));
  EXPECT_TRUE(lex);
  std::vector<std::string> out;
  // EXPECT_TRUE records a failure but goes on, so this return keeps the code below from using a
  // lexer that is not there.
  if (!lex) return out;
  for (;;) {
    Token t = (*lex)->NextToken();
    out.push_back(t.Message());
    if (t.Type == TokenType::kEOF || t.Type == TokenType::kError) return out;
  }
}

// Positions count bytes: é takes two in UTF-8, so café ends at 5. Keywords match in lower case
// only, which leaves EQ an identifier. A minus inside a word belongs to it (a-b), but after a
// number it starts a new one: 5-3 gives 5 and -3.
TEST(Lexer, Tokens) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"{eof  0}"}},
      {"event.notes:exists",
       {"{identifier event 5}", "{period . 6}", "{identifier notes 11}", "{colon : 12}", "{identifier exists 18}",
        "{eof  18}"}},
      {"event.actions[0].type=\"execute external\"",
       {"{identifier event 5}", "{period . 6}", "{identifier actions 13}", "{opensquarebracket [ [ 14}",
        "{number 0 15}", "{closesquarebracket ] ] 16}", "{period . 17}", "{identifier type 21}", "{equal = 22}",
        "{string \"execute external\" 40}", "{eof  40}"}},
      {"a eq b", {"{identifier a 1}", "{equal eq 4}", "{identifier b 6}", "{eof  6}"}},
      {"EQ Eq True not", {"{identifier EQ 2}", "{identifier Eq 5}", "{identifier True 10}",
                          "{logical negation not 14}", "{eof  14}"}},
      {"true false", {"{boolean true 4}", "{boolean false 10}", "{eof  10}"}},
      {"a-b", {"{identifier a-b 3}", "{eof  3}"}},
      {"-b", {"{error bad number syntax: \"-b\" 2}"}},
      {"5-3", {"{number 5 1}", "{number -3 3}", "{eof  3}"}},
      {"0x1F 007 1.5e-3d +", {"{number 0x1F 4}", "{number 007 8}", "{number 1.5e-3d 16}", "{number + 18}",
                               "{eof  18}"}},
      {"1d5", {"{error bad number syntax: \"1d5\" 3}"}},
      {"12abc", {"{error bad number syntax: \"12a\" 3}"}},
      {"abc<d", {"{error bad character U+003C '<' 3}"}},
      {"'it\\'s'", {"{string 'it\\'s' 7}", "{eof  7}"}},
      {"'abc", {"{error unterminated quoted string 4}"}},
      {"'a\nb'", {"{error unterminated quoted string 3}"}},
      {"'a\\", {"{error unterminated quoted string 3}"}},
      {"a ! b", {"{identifier a 1}", "{identifier b 5}", "{eof  5}"}},
      {"a !b", {"{identifier a 1}", "{identifier !b 4}", "{eof  4}"}},
      {"a !", {"{identifier a 1}", "{text ! 3}", "{eof  3}"}},
      {"a/b", {"{identifier a 1}", "{TokenType(7) / 2}", "{identifier b 3}", "{eof  3}"}},
      {"a;b", {"{identifier a 1}", "{identifier ;b 3}", "{eof  3}"}},
      {"x[@2](),", {"{identifier x 1}", "{opensquarebracket [ [ 2}", "{at @ @ 3}", "{number 2 4}",
                     "{closesquarebracket ] ] 5}", "{openparenthesis ( ( 6}", "{closeparenthesis ) ) 7}", "{comma , 8}",
                     "{eof  8}"}},
      // Letters and decimal digits beyond ASCII are word characters.
      {"café ٣x", {"{identifier café 5}", "{identifier ٣x 9}", "{eof  9}"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lex(c.text), c.want) << c.text;
}

// The enum has int as its fixed underlying type, so casting 31 or -1 is well defined; both lie
// just outside the named kinds.
TEST(Lexer, KindNames) {
  EXPECT_EQ(String(TokenType::kOpenSquareBracket), "opensquarebracket [");
  EXPECT_EQ(String(TokenType::kModulo), "modulo");
  EXPECT_EQ(String(TokenType::kSlash), "TokenType(7)");
  EXPECT_EQ(String(static_cast<TokenType>(31)), "TokenType(31)");
  EXPECT_EQ(String(static_cast<TokenType>(-1)), "TokenType(-1)");
}

// Only a matching pair of quotes is removed, so 'a" stays whole, and a number keeps even matching
// ones. The escape in it\'s is not resolved.
TEST(Lexer, TokenValueAndText) {
  EXPECT_EQ((Token{TokenType::kString, "'it\\'s'", 7}).Value(), "it\\'s");
  EXPECT_EQ((Token{TokenType::kString, "\"a\"", 3}).Value(), "a");
  EXPECT_EQ((Token{TokenType::kIdentifier, "'a\"", 3}).Value(), "'a\"");
  EXPECT_EQ((Token{TokenType::kNumber, "'1'", 3}).Value(), "'1'");
  EXPECT_EQ((Token{TokenType::kIdentifier, "notes", 11}).String(), "[11] 6: notes");
  EXPECT_EQ((Token{TokenType::kIdentifier, "notes", 11}).Source(), "11");
}

TEST(Lexer, ReadsAfterTheEndDoNotWait) {
  auto lex = Lexer::New("a");
  ASSERT_TRUE(lex);
  EXPECT_EQ((*lex)->NextToken().Type, TokenType::kIdentifier);
  EXPECT_EQ((*lex)->NextToken().Type, TokenType::kEOF);
  // The raw text is empty, hence the two spaces before the position.
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*lex)->NextToken().Message(), "{error  0}");
}

TEST(Lexer, ALongTextGivesEveryTokenInOrder) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "a ";
  auto lex = Lexer::New(text);
  ASSERT_TRUE(lex);
  for (int i = 0; i < 1000; ++i) {
    // Token i starts at byte 2 * i and is one byte long, so the third (i = 2) ends at 5.
    ASSERT_EQ((*lex)->NextToken().Message(), "{identifier a " + std::to_string(2 * i + 1) + "}") << i;
  }
  EXPECT_EQ((*lex)->NextToken().Type, TokenType::kEOF);
  // Dropped before the end: nothing waits.
  auto early = Lexer::New(text);
  ASSERT_TRUE(early);
  EXPECT_EQ((*early)->NextToken().Message(), "{identifier a 1}");
  // Destroys the lexer with 999 identifiers and the eof still untaken.
  early->reset();
}

}  // namespace
}  // namespace common::specification::editor::query
