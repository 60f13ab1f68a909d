/*
 * Cuts a cron field into tokens on demand. NextToken runs the current state until a token is in
 * the ring; a state reads characters, may emit a token and picks its successor. start_ marks where
 * the pending token begins and pos_ how far reading has got, and emitting moves start_ up to pos_.
 * End of input and errors clear the state, which stops the reading.
 */
#include "cron/lexer.h"

#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cron/text_internal.h"

namespace cron {

std::string String(TokenType t) {
  switch (t) {
    case TokenType::kError: return "error";
    case TokenType::kEOF: return "eof";
    case TokenType::kNewline: return "newline";
    case TokenType::kWhitespace: return "whitespace";
    case TokenType::kNumber: return "number";
    case TokenType::kIdentifier: return "identifier";
    case TokenType::kNickname: return "nickname";
    case TokenType::kWildcard: return "wildcard";
    case TokenType::kListSeparator: return "list separator";
    case TokenType::kRange: return "range";
    case TokenType::kStep: return "step";
    case TokenType::kPlus: return "plus";
    case TokenType::kQuestionMark: return "question mark";
    default: return base::Sprintf("TokenToken(%d)", static_cast<int>(t));
  }
}

std::string Token::Source() const { return std::to_string(Position); }

std::string Token::String() const {
  return "[" + Source() + "] " + cron::String(Type) + ": " + RawValue;
}

std::string ErrorText(const Token& t) {
  return "{" + cron::String(t.Type) + " " + t.RawValue + " " + t.Source() + "}";
}

lexer::lexer(std::string input) : input_(std::move(input)), state_(&lexer::lexText) {}

lexer NewLexer(std::string input) { return lexer(std::move(input)); }

// Needs a loop because a state may emit nothing: on a blank, lexText only switches to
// lexWhitespace.
Token lexer::NextToken() {
  while (count_ == 0 && state_ != nullptr) state_(*this);
  if (count_ == 0) return Token{TokenType::kError, "", 0};
  Token t = std::move(tokens_[head_]);
  head_ = (head_ + 1) % tokens_.size();
  --count_;
  return t;
}

char32_t lexer::next() {
  if (pos_ >= input_.size()) {
    // Width 0 turns a following backup into a no-op, so states can call it at the end of input
    // without a check.
    width_ = 0;
    return kEnd;
  }
  auto [r, size] = base::DecodeRune(std::string_view(input_).substr(pos_));
  width_ = size;
  pos_ += size;
  return r;
}

void lexer::emit(TokenType t) {
  // The position is the offset past the token: in "5-10/2" the "10" fills bytes 2 and 3 and gets
  // 4.
  tokens_[(head_ + count_) % tokens_.size()] =
      Token{t, input_.substr(start_, pos_ - start_), static_cast<int>(pos_)};
  ++count_;
  start_ = pos_;
}

void lexer::errorf(std::string message) {
  tokens_[(head_ + count_) % tokens_.size()] = Token{TokenType::kError, std::move(message), static_cast<int>(pos_)};
  ++count_;
  start_ = pos_;
  state_ = nullptr;
}

namespace {
bool IsDigit(char32_t r) { return r >= '0' && r <= '9'; }
bool IsBlank(char32_t r) { return r == ' ' || r == '\t'; }
}  // namespace

void lexer::lexText(lexer& l) {
  char32_t r = l.next();
  switch (r) {
    case kEnd: l.emit(TokenType::kEOF); l.state_ = nullptr; return;
    case ' ':
    // The blank is consumed, but start_ still points at it, so the whitespace token includes it.
    case '\t': l.state_ = &lexer::lexWhitespace; return;
    case '\r':
    // One token per character, so a carriage return and line feed pair gives two newlines.
    case '\n': l.emit(TokenType::kNewline); return;
    case '*': l.emit(TokenType::kWildcard); return;
    case ',': l.emit(TokenType::kListSeparator); return;
    case '-': l.emit(TokenType::kRange); return;
    case '/': l.emit(TokenType::kStep); return;
    case '@': l.state_ = &lexer::lexNickname; return;
    case '+': l.emit(TokenType::kPlus); return;
    case '?': l.emit(TokenType::kQuestionMark); return;
    default: break;
  }
  if (IsDigit(r)) {
    l.backup();
    l.state_ = &lexer::lexNumber;
  } else if (base::IsLetter(r)) {
    l.backup();
    l.state_ = &lexer::lexIdentifier;
  } else {
    std::string text;
    base::AppendRune(text, r);
    l.errorf(std::move(text));
  }
}

void lexer::lexWhitespace(lexer& l) {
  while (IsBlank(l.next())) {
  }
  l.backup();
  l.emit(TokenType::kWhitespace);
  l.state_ = &lexer::lexText;
}

void lexer::lexNumber(lexer& l) {
  char32_t r;
  while (IsDigit(r = l.next())) {
  }
  // Digits running into a letter are an error, not two tokens: "5a" is reported whole.
  if (r != kEnd && base::IsLetter(r)) {
    l.errorf(base::Sprintf("bad number syntax: %q", l.input_.substr(l.start_, l.pos_ - l.start_)));
    return;
  }
  l.backup();
  l.emit(TokenType::kNumber);
  l.state_ = &lexer::lexText;
}

void lexer::acceptLetters() {
  char32_t r;
  while ((r = next()) != kEnd && base::IsLetter(r)) {
  }
  backup();
}

void lexer::lexNickname(lexer& l) {
  // The "@" is already read and stays in the token, so a lone "@" is a nickname too.
  l.acceptLetters();
  l.emit(TokenType::kNickname);
  l.state_ = &lexer::lexText;
}

void lexer::lexIdentifier(lexer& l) {
  l.acceptLetters();
  // Upper case serves the lookup only; the token keeps the text as written, so "mon" stays "mon".
  std::string upper = base::ToUpper(std::string_view(l.input_).substr(l.start_, l.pos_ - l.start_));
  TokenType t = TokenType::kIdentifier;
  // Longer words such as "MONDAY" are not looked up and remain identifiers.
  if (upper.size() == 3) {
    if (detail::MonthNumber(upper)) {
      t = TokenType::kMonthName;
    } else if (detail::DayNumber(upper)) {
      t = TokenType::kDayName;
    }
  }
  l.emit(t);
  l.state_ = &lexer::lexText;
}

}  // namespace cron
