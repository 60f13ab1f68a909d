// The lexer of cron fields.
//
// A field text ("*/15", "MON-FRI", "@daily") becomes a stream of tokens. The
// lexer is a small state machine over UTF-8 characters that runs only when
// its reader asks for a token, so a reader that stops early (a parse that
// failed on the first token) leaves nothing running behind it.
//
//   auto lex = cron::NewLexer("5-10/2");
//   lex.NextToken();   // [1] number: 5
//   lex.NextToken();   // [2] range: -
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace cron {

enum class TokenType : int {
  kError = 0,
  kEOF = 1,
  kNewline = 2,
  kWhitespace = 3,
  kNumber = 4,
  kIdentifier = 5,
  kNickname = 6,
  kWildcard = 7,
  kListSeparator = 8,
  kRange = 9,
  kStep = 10,
  kPlus = 11,
  kQuestionMark = 12,
  kMonthName = 13,  // no printed name of its own
  kDayName = 14,    // no printed name of its own
};

// "error", "eof", "list separator", ...; a kind without a name prints as
// "TokenToken(13)".
std::string String(TokenType t);

struct Token {
  TokenType Type = TokenType::kError;
  // The token's text; for an error token the error message.
  std::string RawValue;
  // The byte offset just past the token.
  int Position = 0;

  const std::string& Value() const { return RawValue; }
  // Position in decimal.
  std::string Source() const;
  // "[3] number: 15".
  std::string String() const;
};

// The token as error messages show it: "{wildcard * 1}".
std::string ErrorText(const Token& t);

class lexer {
 public:
  explicit lexer(std::string input);

  // The next token. After the last one ("eof" or an error) every call gives
  // an empty error token at position 0.
  Token NextToken();

 private:
  // A state reads characters, emits at most one token and sets the next
  // state; nullptr ends the lexing.
  using stateFn = void (*)(lexer&);
  static constexpr char32_t kEnd = static_cast<char32_t>(-1);

  char32_t next();
  void backup() { pos_ -= width_; }
  // Reads a run of letters and puts the first other character back.
  void acceptLetters();
  void emit(TokenType t);
  void errorf(std::string message);

  static void lexText(lexer& l);
  static void lexWhitespace(lexer& l);
  static void lexNumber(lexer& l);
  static void lexNickname(lexer& l);
  static void lexIdentifier(lexer& l);

  std::string input_;
  stateFn state_;
  size_t start_ = 0;
  size_t pos_ = 0;
  size_t width_ = 0;
  // A ring with room for two tokens; a state emits at most one token per
  // step and the lexer steps only while the ring is empty.
  std::array<Token, 2> tokens_;
  size_t head_ = 0;
  size_t count_ = 0;
};

lexer NewLexer(std::string input);

}  // namespace cron
