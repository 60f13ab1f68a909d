/*
 * Cuts the text of a query into tokens with a small state machine. Each state is a function that
 * scans a piece of the input, may store a token and returns the state to run next; run loops until
 * a state returns an empty one, after the end of the input or an error. The states share one
 * lexer, whose marks start and pos bound the text of the pending token. Lexer::New runs the
 * machine to its end before it returns, so NextToken just hands out stored tokens, and a lexical
 * error reaches the caller as a kError token and not as a failure of New.
 */
#include "common/specification/editor/query/lexer.h"

#include <utf8proc.h>

#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace common::specification::editor::query {

namespace {

// Not a Unicode code point, so it cannot be confused with a character of the input.
constexpr char32_t kEOFRune = static_cast<char32_t>(-1);

// The match is exact and lower case: "EQ" is an ordinary identifier.
const std::unordered_map<std::string_view, TokenType>& keywords() {
  static const auto* table = new std::unordered_map<std::string_view, TokenType>{
      {"eq", TokenType::kEqual},          {"ne", TokenType::kNotEqual},
      {"gt", TokenType::kGreaterThan},    {"ge", TokenType::kGreaterThanOrEqual},
      {"lt", TokenType::kLessThan},       {"le", TokenType::kLessThanOrEqual},
      {"and", TokenType::kLogicalAnd},    {"or", TokenType::kLogicalOr},
      {"not", TokenType::kLogicalNegation}, {"add", TokenType::kAddition},
      {"sub", TokenType::kSubtraction},   {"mul", TokenType::kMultiplication},
      {"div", TokenType::kDivision},      {"mod", TokenType::kModulo},
  };
  return *table;
}

bool isSpace(char32_t r) { return r == ' ' || r == '\t'; }
bool isEndOfLine(char32_t r) { return r == '\r' || r == '\n'; }

// Unicode decimal digits (category Nd), not the other numbers.
bool isDigit(char32_t r) {
  if (r >= '0' && r <= '9') return true;
  // ASCII is settled by now, and values that are no code point, such as kEOFRune, must not reach
  // the utf8proc look-up.
  if (r < 0x80 || r > base::kMaxRune) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

bool isAlphaNumeric(char32_t r) { return r == '_' || base::IsLetter(r) || isDigit(r); }

// The lexer's own state: the text, the scan marks and the tokens made.
struct lexer;
// A function type cannot name itself as its return type, so the pointer is wrapped in a struct. A
// null fn ends the run.
struct stateFn {
  stateFn (*fn)(lexer&) = nullptr;
};

// input[start, pos) is the text of the pending token. width is the size in bytes of the character
// next() read last, which is what backup() takes off again.
struct lexer {
  std::string input;
  size_t start = 0;
  size_t pos = 0;
  size_t width = 0;
  char32_t quote = 0;  // the quote character of the quote state
  std::vector<Token> tokens;
  size_t taken = 0;  // the tokens NextToken gave
  bool stopped = false;

  char32_t next() {
    if (pos >= input.size()) {
      // A width of 0 makes backup() do nothing at the end, so the states need no special case
      // there.
      width = 0;
      return kEOFRune;
    }
    base::DecodedRune d = base::DecodeRune(std::string_view(input).substr(pos));
    width = d.size;
    pos += width;
    return d.rune;
  }
  // Good for one step after next(). peek() has already used it up, so a backup() straight after
  // peek() would move back too far.
  void backup() { pos -= width; }
  char32_t peek() {
    char32_t r = next();
    backup();
    return r;
  }
  void ignore() { start = pos; }
  bool accept(std::string_view valid) {
    char32_t r = next();
    // The bound at 0x80 keeps the cast from cutting a wider character down to a matching one:
    // U+0130 would become 0x30, the digit 0.
    if (r != kEOFRune && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
    backup();
    return false;
  }
  void acceptRun(std::string_view valid) {
    while (accept(valid)) {
    }
  }
  // What may follow an identifier directly. Quotes are not among them, so a word with a quote
  // right behind it is an error.
  bool atTerminator() {
    char32_t r = peek();
    if (isSpace(r) || isEndOfLine(r) || r == kEOFRune) return true;
    switch (r) {
      case '(': case ')': case ',': case '.': case '/': case ':': case ';':
      case '=': case '[': case ']': case '{': case '|': case '}':
        return true;
    }
    return false;
  }
  void send(Token t) {
    if (stopped) return;
    tokens.push_back(std::move(t));
  }
  void emit(TokenType t) {
    // The position is the offset just past the token, not its start: in "a eq 1" the token "eq"
    // has position 4.
    send(Token{t, input.substr(start, pos - start), static_cast<int64_t>(pos)});
    start = pos;
  }
  stateFn errorf(std::string message) {
    // The message takes the place of the raw text. The empty state returned next ends the run, so
    // no kEOF token follows an error.
    send(Token{TokenType::kError, std::move(message), static_cast<int64_t>(pos)});
    return {};
  }
  // The state that follows an emit.
  stateFn then(stateFn next) { return stopped ? stateFn{} : next; }
};

stateFn lexText(lexer& l);

stateFn lexWhitespace(lexer& l) {
  for (char32_t r = l.next(); isSpace(r) || isEndOfLine(r); r = l.next()) {
  }
  l.backup();
  // Drops the white space together with any characters that lexText had passed over before it.
  l.ignore();
  return {lexText};
}

stateFn lexIdentifier(lexer& l) {
  // A hyphen does not end the word, so "a-b" is one identifier; subtraction is written "sub".
  char32_t r = l.next();
  while (isAlphaNumeric(r) || r == '-') r = l.next();
  l.backup();
  if (!l.atTerminator()) return l.errorf(base::Sprintf("bad character %#U", l.peek()));
  // The word begins at start, so it includes characters passed over before it: "#eq" is looked up
  // as a whole and becomes an identifier, not an operator.
  std::string_view word = std::string_view(l.input).substr(l.start, l.pos - l.start);
  if (auto it = keywords().find(word); it != keywords().end()) {
    l.emit(it->second);
  } else if (word == "true" || word == "false") {
    l.emit(TokenType::kBoolean);
  } else {
    l.emit(TokenType::kIdentifier);
  }
  return l.then({lexText});
}

stateFn lexQuote(lexer& l) {
  for (;;) {
    char32_t r = l.next();
    // The character after a backslash is skipped, so an escaped quote does not end the string. The
    // backslash itself stays in the token's text.
    if (r == '\\') r = l.next();
    else if (r == l.quote) break;
    // Also catches an end of input or a line break that directly follows a backslash.
    if (r == kEOFRune || r == '\n') return l.errorf("unterminated quoted string");
  }
  // The raw text keeps both quotes; Token::Value takes them off.
  l.emit(TokenType::kString);
  return l.then({lexText});
}

stateFn lexNumber(lexer& l) {
  l.accept("+-");
  std::string_view digits = "0123456789";
  // For "0x1F" both accepts succeed and the digit set widens. For "05" the 0 is consumed, the x is
  // not found, and the run goes on with decimal digits.
  if (l.accept("0") && l.accept("xX")) digits = "0123456789abcdefABCDEF";
  l.acceptRun(digits);
  if (l.accept(".")) l.acceptRun(digits);
  // In "0x1e5" the hexadecimal run has already taken the e as a digit, so no exponent is read.
  if (l.accept("eE")) {
    l.accept("+-");
    l.acceptRun("0123456789");
  }
  // One d directly after the digits belongs to the number: "5d" is a single token.
  l.accept("d");
  if (isAlphaNumeric(l.peek())) {
    // Takes the offending character in, so the message shows it: "12ab" is reported as "12a".
    l.next();
    return l.errorf(base::Sprintf("bad number syntax: %q", l.input.substr(l.start, l.pos - l.start)));
  }
  l.emit(TokenType::kNumber);
  return l.then({lexText});
}

stateFn lexText(lexer& l) {
  char32_t r = l.next();
  if (isSpace(r) || isEndOfLine(r)) return {lexWhitespace};
  switch (r) {
    case '(': l.emit(TokenType::kOpenParenthesis); return l.then({lexText});
    case ')': l.emit(TokenType::kCloseParenthesis); return l.then({lexText});
    case '[': l.emit(TokenType::kOpenSquareBracket); return l.then({lexText});
    case ']': l.emit(TokenType::kCloseSquareBracket); return l.then({lexText});
    case ',': l.emit(TokenType::kComma); return l.then({lexText});
    case ':': l.emit(TokenType::kColon); return l.then({lexText});
    // The same token type as the word "eq"; only the raw text differs.
    case '=': l.emit(TokenType::kEqual); return l.then({lexText});
    case '.': l.emit(TokenType::kPeriod); return l.then({lexText});
    case '@': l.emit(TokenType::kAt); return l.then({lexText});
    case '/': l.emit(TokenType::kSlash); return l.then({lexText});
    case '"':
    case '\'':
      l.quote = r;
      return {lexQuote};
    case '+':
    case '-':
      // A sign always starts a number here and is not an operator, so "7 -3" gives two number
      // tokens. It is put back for lexNumber to read.
      l.backup();
      return {lexNumber};
    case kEOFRune:
      // Characters passed over at the very end are still pending and would be lost: "#" gives a
      // text token and then the end token.
      if (l.pos > l.start) l.emit(TokenType::kText);
      l.emit(TokenType::kEOF);
      return {};
  }
  // Only ASCII digits start a number. Other Unicode digits fall through to the next test and start
  // an identifier.
  if (r >= '0' && r <= '9') {
    l.backup();
    return {lexNumber};
  }
  if (isAlphaNumeric(r)) {
    l.backup();
    return {lexIdentifier};
  }
  // Passed over: it starts the next token's raw text.
  return {lexText};
}

void run(lexer& l) {
  for (stateFn state{lexText}; state.fn != nullptr;) state = state.fn(l);
}

}  // namespace

// These names appear in error messages, such as the one for an invalid boolean operator, so
// changing one changes those messages. With no default label, compilers can warn when a new type
// lacks a case.
std::string String(TokenType t) {
  switch (t) {
    case TokenType::kError: return "error";
    case TokenType::kEOF: return "eof";
    case TokenType::kText: return "text";
    case TokenType::kString: return "string";
    case TokenType::kNumber: return "number";
    case TokenType::kBoolean: return "boolean";
    case TokenType::kIdentifier: return "identifier";
    case TokenType::kOpenParenthesis: return "openparenthesis (";
    case TokenType::kCloseParenthesis: return "closeparenthesis )";
    case TokenType::kOpenSquareBracket: return "opensquarebracket [";
    case TokenType::kCloseSquareBracket: return "closesquarebracket ]";
    case TokenType::kComma: return "comma";
    case TokenType::kColon: return "colon";
    case TokenType::kPeriod: return "period";
    case TokenType::kAt: return "at @";
    case TokenType::kKeyword: return "keyword";
    case TokenType::kEqual: return "equal";
    case TokenType::kNotEqual: return "not equal";
    case TokenType::kGreaterThan: return "greater than";
    case TokenType::kGreaterThanOrEqual: return "greater than or equal";
    case TokenType::kLessThan: return "less than";
    case TokenType::kLessThanOrEqual: return "less than or equal";
    case TokenType::kLogicalAnd: return "logical and";
    case TokenType::kLogicalOr: return "logical or";
    case TokenType::kLogicalNegation: return "logical negation";
    case TokenType::kAddition: return "addition";
    case TokenType::kSubtraction: return "subtraction";
    case TokenType::kMultiplication: return "multiplication";
    case TokenType::kDivision: return "division";
    case TokenType::kModulo: return "modulo";
    // Leaves the switch and prints in the numeric form, as a value outside the enumeration does.
    case TokenType::kSlash: break;
  }
  return base::Sprintf("TokenType(%d)", static_cast<int>(t));
}

std::string Token::Value() const {
  if (Type != TokenType::kString && Type != TokenType::kIdentifier) return RawValue;
  // Takes off one matching outer pair and leaves escapes as they are: 'it\'s' becomes it\'s.
  for (char q : {'\'', '"'}) {
    // The size test stops a single quote character from counting as both ends of a pair.
    if (RawValue.size() >= 2 && RawValue.front() == q && RawValue.back() == q)
      return RawValue.substr(1, RawValue.size() - 2);
  }
  return RawValue;
}

std::string Token::Source() const { return std::to_string(Position); }

std::string Token::String() const {
  return base::Sprintf("[%s] %d: %s", Source(), static_cast<int>(Type), RawValue);
}

std::string Token::Message() const {
  return base::Sprintf("{%s %s %d}", query::String(Type), RawValue, Position);
}

// Defined here so that the lexer struct stays private to this file.
struct Lexer::State {
  lexer l;
};

base::Result<std::unique_ptr<Lexer>> Lexer::New(std::string text) {
  std::unique_ptr<Lexer> lex(new Lexer());
  lex->s_ = std::make_unique<State>();
  State& s = *lex->s_;
  s.l.input = std::move(text);
  // A query is short: it is lexed whole, here. (A thread of its own, handing
  // tokens over one by one, cost the daemon's start a second over the
  // editor's few hundred queries.)
  run(s.l);
  return lex;
}

// Defaulted here and not in the class, because State must be a complete type where it is
// destroyed.
Lexer::~Lexer() = default;

Token Lexer::NextToken() {
  lexer& l = s_->l;
  // Once the tokens are used up, each further call gives an error token with an empty text, so a
  // reader should stop at the kEOF or kError it gets first.
  if (l.taken >= l.tokens.size()) return Token{TokenType::kError, "", 0};
  // The token is moved out, so each one can be handed over once.
  return std::move(l.tokens[l.taken++]);
}

}  // namespace common::specification::editor::query
