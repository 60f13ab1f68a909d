// The query lexer: splits a query text ("event.actions[n].type=\"sleep\"",
// "event.notes:exists", ":true") into tokens for the parser.
//
// A lexer lexes its whole text when it is made (queries are short) and
// hands the tokens over one by one; they end with an eof or an error token.
//
//   auto lex = QK_TRY(Lexer::New("event.name:exists"));
//   for (Token t = lex->NextToken(); t.Type != TokenType::kEOF && t.Type != TokenType::kError;
//        t = lex->NextToken()) ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace common::specification::editor::query {

enum class TokenType : int {
  kError = 0,               // a lexical error; the raw text is the message
  kEOF = 1,
  kText = 2,                // characters no rule took, pending at the end
  kString = 3,
  kNumber = 4,
  kBoolean = 5,
  kIdentifier = 6,
  kSlash = 7,
  kOpenParenthesis = 8,
  kCloseParenthesis = 9,
  kOpenSquareBracket = 10,
  kCloseSquareBracket = 11,
  kComma = 12,
  kColon = 13,
  kPeriod = 14,
  kAt = 15,
  kKeyword = 16,            // never produced: every keyword kind lies above it
  kEqual = 17,              // eq, and the character "="
  kNotEqual = 18,
  kGreaterThan = 19,
  kGreaterThanOrEqual = 20,
  kLessThan = 21,
  kLessThanOrEqual = 22,
  kLogicalAnd = 23,
  kLogicalOr = 24,
  kLogicalNegation = 25,
  kAddition = 26,
  kSubtraction = 27,
  kMultiplication = 28,
  kDivision = 29,
  kModulo = 30,
};

// The kind's printed name ("identifier", "opensquarebracket [", "logical
// and"); "TokenType(7)" for the slash and any value without a name.
std::string String(TokenType t);

struct Token {
  TokenType Type = TokenType::kError;
  // The text as written, from where the token began (characters passed
  // over since the last token included); an error token's message.
  std::string RawValue;
  // The byte offset just past the token; for an error, where it was found.
  int64_t Position = 0;

  // The text of a string or identifier without one pair of surrounding
  // quotes (single quotes tried first); escapes stay as written. Every
  // other kind: the raw text.
  std::string Value() const;
  // The position in decimal.
  std::string Source() const;
  // "[position] kind-number: raw".
  std::string String() const;
  // How messages show a token: "{identifier notes 11}", "{eof  3}".
  std::string Message() const;
};

class Lexer {
 public:
  // Lexes text. Never fails (the result keeps the callers' form).
  static base::Result<std::unique_ptr<Lexer>> New(std::string text);
  ~Lexer();
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // The next token. Once the final token has been taken,
  // every call gives at once an error token with no text at position 0.
  Token NextToken();

 private:
  struct State;
  Lexer() = default;
  std::unique_ptr<State> s_;
};

}  // namespace common::specification::editor::query
