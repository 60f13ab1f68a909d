// A recursive-descent parser driven by small rule tables: each rule is the
// token kinds that must come next and the function that then takes over.
// It looks at most two tokens ahead (a function call: identifier, "(").
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>

#include "base/format.h"
#include "base/strconv.h"
#include "common/specification/editor/query/lexer.h"
#include "common/specification/editor/query/query_internal.h"

namespace common::specification::editor::query {

namespace {

struct parser;

// A rule's action gives a node, an error, or (null node) nothing.
using action = base::Result<node> (*)(parser&);

// Matching only looks at the tokens and consumes none, so act has to take them itself through
// requireToken.
struct rule {
  action act;
  std::vector<TokenType> tokens;
};

// Tokens move from lex through stack to the parse functions. peekToken and accept read ahead into
// stack, popToken takes from its front, and once the eof or error token is in final, the first two
// ask lex for no more.
struct parser {
  explicit parser(Lexer& lex) : lex(lex) {}

  Lexer& lex;
  std::deque<Token> stack;      // the look-ahead
  std::optional<Token> final;   // the eof or error token, once read
  int64_t errpos = 0;           // the position of the token read last
  int depth = 0;

  void pushToken(Token t) {
    if (t.Type == TokenType::kError || t.Type == TokenType::kEOF) final = t;
    errpos = t.Position;
    stack.push_back(std::move(t));
  }
  // The reference points into stack or final. Popping the token ends its use, so whatever is
  // needed later must be copied first.
  const Token& peekToken() {
    if (!stack.empty()) return stack.front();
    if (final) return *final;
    pushToken(lex.NextToken());
    return stack.front();
  }
  // With nothing looked ahead this reads lex directly and leaves errpos and final as they were. In
  // event.not the field name is read this way, so the error carries 6, the end of the period,
  // although the refused token ends at 9.
  Token popToken() {
    if (stack.empty()) return lex.NextToken();
    Token t = std::move(stack.front());
    stack.pop_front();
    return t;
  }
  // The token is consumed even when its kind is wrong, so a failure here ends the parse; no other
  // rule can be tried on it.
  base::Result<Token> requireToken(TokenType kind) {
    Token t = popToken();
    if (t.Type != kind) {
      return std::unexpected(base::Errorf("require token: %s, got: %s", String(kind), t.Message()));
    }
    return t;
  }
  // A rule that does not fit gives a null node and leaves the look-ahead in stack; reaching the
  // end of the text too soon counts the same.
  base::Result<node> accept(const rule& r) {
    while (stack.size() < r.tokens.size() && !final) pushToken(lex.NextToken());
    if (stack.size() < r.tokens.size()) return node();
    for (size_t i = 0; i < r.tokens.size(); ++i) {
      if (stack[i].Type != r.tokens[i]) return node();
    }
    return r.act(*this);
  }
  // Longer rules go first because f(a) also begins like a plain identifier, so the two-token call
  // rule must be tried before the one-token rule. The sort is stable: rules of equal length keep
  // the order given.
  base::Result<node> acceptOne(std::vector<rule> rules) {
    std::stable_sort(rules.begin(), rules.end(),
                     [](const rule& a, const rule& b) { return a.tokens.size() > b.tokens.size(); });
    for (const rule& r : rules) {
      auto n = accept(r);
      if (!n || *n) return n;
    }
    return node();
  }
};

// Counts one level of nesting for as long as it lives.
class nested {
 public:
  explicit nested(parser& p) : p_(p) { ++p_.depth; }
  // Runs on early returns too, so depth is balanced after an error.
  ~nested() { --p_.depth; }
  bool tooDeep() const { return p_.depth > kMaxDepth; }

 private:
  parser& p_;
};

const base::Error errTooDeep = base::New("expression nested too deeply");

base::Result<node> parseExpression(parser& p);
base::Result<node> parseValue(parser& p);

// Decimal floating-point text only: a sign, digits with at most one point
// (one digit at least), an optional exponent with digits.
bool decimalFloat(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t n = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    n += digits();
  }
  if (n == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

base::Result<double> numberOf(const Token& t) {
  std::string_view text = t.RawValue;
  // One trailing d is dropped: 5d is 5 and 1.5e-3d is 0.0015. The error below quotes the text
  // without it.
  if (text.ends_with('d')) text.remove_suffix(1);
  if (!decimalFloat(text)) {
    return std::unexpected(base::MakeError<base::NumError>("ParseFloat", std::string(text), base::ErrSyntax));
  }
  return base::ParseFloat(text, 64);
}

base::Result<node> parseNumber(parser& p) {
  Token t = QK_TRY(p.requireToken(TokenType::kNumber));
  return node(std::make_unique<number>(QK_TRY(numberOf(t))));
}

// A number truncated toward zero to a signed 64-bit integer; what lies
// outside that range has no position.
base::Result<int64_t> indexOf(const value& n, std::string_view text) {
  // The cast is unchecked, so n must be a number node. Truncation turns 1.9 into 1 and -1.9 into
  // -1.
  double v = std::trunc(static_cast<const number&>(n).v);
  // -2^63 is the least int64; 2^63 is the first double beyond the greatest.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
    // A NaN would land here too, since comparisons with it are false and the condition is negated.
    // Casting such a value to int64_t would be undefined.
    return std::unexpected(base::MakeError<base::NumError>("ParseInt", std::string(text), base::ErrRange));
  }
  return static_cast<int64_t>(v);
}

base::Result<node> parseIdentifier(parser& p) {
  Token t = QK_TRY(p.requireToken(TokenType::kIdentifier));
  return node(std::make_unique<identifier>(t.Value()));
}

base::Result<node> parseString(parser& p) {
  Token t = QK_TRY(p.requireToken(TokenType::kString));
  return node(std::make_unique<str>(t.Value()));
}

base::Result<node> parseBoolean(parser& p) {
  Token t = QK_TRY(p.requireToken(TokenType::kBoolean));
  return node(std::make_unique<boolean>(t.RawValue == "true"));
}

base::Result<node> parseInlineAt(parser& p) {
  QK_TRY(p.requireToken(TokenType::kAt));
  // An @ with no number after it stands for -1, so x[@] and x[@-1] give the same node.
  if (p.peekToken().Type != TokenType::kNumber) return node(std::make_unique<inlineAt>(-1));
  std::string text = p.peekToken().RawValue;
  node n = QK_TRY(parseNumber(p));
  return node(std::make_unique<inlineAt>(QK_TRY(indexOf(*n, text))));
}

base::Result<node> parsePrefix(parser& p) {
  nested level(p);
  if (level.tooDeep()) return std::unexpected(errTooDeep);
  QK_TRY(p.requireToken(TokenType::kLogicalNegation));
  // Only one value is negated, not the rest of the expression: not a eq b parses as (not a) eq b.
  node v = QK_TRY(parseValue(p));
  // Negation of nothing has no value: refuse it here rather than build a
  // node that cannot be evaluated or printed.
  if (!v) return std::unexpected(base::New("missing right side of expression"));
  return node(std::make_unique<prefix>(prefixOp::kNot, std::move(v)));
}

base::Result<node> parseGroup(parser& p) {
  QK_TRY(p.requireToken(TokenType::kOpenParenthesis));
  node inner = QK_TRY(parseExpression(p));
  QK_TRY(p.requireToken(TokenType::kCloseParenthesis));
  return inner;
}

base::Result<node> parseFunction(parser& p) {
  Token name = QK_TRY(p.requireToken(TokenType::kIdentifier));
  auto call = std::make_unique<function>(name.Value());
  QK_TRY(p.requireToken(TokenType::kOpenParenthesis));
  for (;;) {
    if (p.peekToken().Type == TokenType::kCloseParenthesis) {
      QK_TRY(p.requireToken(TokenType::kCloseParenthesis));
      break;
    }
    // Skipped before the first parameter only. f(a b) fails here for want of a comma, and f(a,)
    // fails in parseExpression, because a closing parenthesis cannot start a value.
    if (!call->parameters.empty()) QK_TRY(p.requireToken(TokenType::kComma));
    call->parameters.push_back(QK_TRY(parseExpression(p)));
  }
  return node(std::move(call));
}

// A null result means that no value starts here. Nothing has been consumed, and the callers turn
// it into their own missing-side errors.
base::Result<node> parseValue(parser& p) {
  return p.acceptOne({
      {parsePrefix, {TokenType::kLogicalNegation}},
      {parseGroup, {TokenType::kOpenParenthesis}},
      {parseString, {TokenType::kString}},
      {parseNumber, {TokenType::kNumber}},
      {parseBoolean, {TokenType::kBoolean}},
      {parseIdentifier, {TokenType::kIdentifier}},
      {parseFunction, {TokenType::kIdentifier, TokenType::kOpenParenthesis}},
  });
}

std::optional<infixOp> optionalInfixLogicalOperator(parser& p) {
  int kind = static_cast<int>(p.peekToken().Type);
  std::optional<infixOp> op;
  // The token kinds and infixOp must run in the same order. Negation (25) has no infix form, which
  // shifts the second range by one more: kLogicalOr, 24, becomes 8 and kAddition, 26, becomes 9. A
  // kind inserted into one enum alone breaks the mapping.
  if (kind >= 17 && kind <= 24) op = static_cast<infixOp>(kind - 16);
  if (kind >= 26 && kind <= 30) op = static_cast<infixOp>(kind - 17);
  if (op) (void)p.popToken();  // the operator itself, already seen
  return op;
}

// Operators have no precedence. Comparisons and arithmetic fold to the left, so x eq 1 add 2 is (x
// eq 1) add 2, while "and" and "or" take the whole rest as their right side: a and b or c is a and
// (b or c).
base::Result<node> parseExpression(parser& p) {
  nested level(p);
  if (level.tooDeep()) return std::unexpected(errTooDeep);
  node lhs = QK_TRY(parseValue(p));
  if (!lhs) return std::unexpected(base::New("missing left side of expression"));
  auto current = std::make_unique<expression>(std::move(lhs), infixOp::kNone, nullptr);
  // A run of operators nests to the left: each wrap is a level too.
  int wraps = 0;
  for (;;) {
    std::optional<infixOp> op = optionalInfixLogicalOperator(p);
    if (!op) return node(std::move(current));
    node operand;
    if (*op == infixOp::kAnd || *op == infixOp::kOr) {
      operand = QK_TRY(parseExpression(p));
    } else {
      operand = QK_TRY(parseValue(p));
      if (!operand) return std::unexpected(base::New("missing right side of expression"));
    }
    if (current->infix == infixOp::kNone) {
      current->infix = *op;
      current->rhs = std::move(operand);
    } else {
      // The first operator only fills the kNone node; from the second on, each adds a level that
      // no nested object counts. So a add b mul c makes one wrap.
      if (p.depth + ++wraps > kMaxDepth) return std::unexpected(errTooDeep);
      current = std::make_unique<expression>(std::move(current), *op, std::move(operand));
    }
  }
}

base::Result<Pattern> parsePattern(parser& p) {
  Pattern pattern;
  Token root = QK_TRY(p.requireToken(TokenType::kIdentifier));
  pattern.appendField(root.Value());
  for (;;) {
    TokenType next = p.peekToken().Type;
    if (next == TokenType::kOpenSquareBracket) {
      QK_TRY(p.requireToken(TokenType::kOpenSquareBracket));
      std::string text = p.peekToken().RawValue;
      node index = QK_TRY(p.acceptOne({
          {parseNumber, {TokenType::kNumber}},
          {parseIdentifier, {TokenType::kIdentifier}},
          {parseInlineAt, {TokenType::kAt}},
      }));
      if (!index) return std::unexpected(base::New("expect number or identifier: <nil>"));
      if (auto* id = dynamic_cast<const identifier*>(index.get())) {
        pattern.appendVariableIndex(id->name);
      } else if (auto* at = dynamic_cast<const inlineAt*>(index.get())) {
        pattern.appendInlineAt(at->v);
      } else {
        // Only a number node can remain here, which the cast in indexOf relies on.
        pattern.appendConstantIndex(QK_TRY(indexOf(*index, text)));
      }
      QK_TRY(p.requireToken(TokenType::kCloseSquareBracket));
    } else if (next == TokenType::kPeriod) {
      QK_TRY(p.requireToken(TokenType::kPeriod));
      Token name = QK_TRY(p.requireToken(TokenType::kIdentifier));
      pattern.appendField(name.Value());
    } else {
      return pattern;
    }
  }
}

base::Error positioned(const parser& p, base::Error err) {
  return base::MakeError<ParserError>(std::move(err), p.errpos);
}

base::Error unaccepted(const Token& t) {
  return base::Errorf("unaccepted token: %s at: %d", t.Message(), t.Position);
}

}  // namespace

std::string ParserError::Message() const { return base::Sprintf("%d: %s", Position, error.Message()); }

// Finding the end of the pattern takes a peek, so lex has by then handed over the token that
// follows it. Whether that token may stand there is not judged here.
base::Result<Pattern> parsePatternFrom(Lexer& lex) {
  parser p(lex);
  auto pattern = parsePattern(p);
  if (!pattern) return std::unexpected(positioned(p, pattern.error()));
  return pattern;
}

namespace {

base::Result<Query> parseQuery(std::string_view text) {
  auto lex = QK_TRY(Lexer::New(std::string(text)));
  parser p(*lex);

  Pattern pattern;
  if (p.peekToken().Type != TokenType::kColon) {
    auto parsed = parsePattern(p);
    if (!parsed) return std::unexpected(positioned(p, parsed.error()));
    pattern = std::move(*parsed);
  }

  std::shared_ptr<const value> root;
  const Token& after = p.peekToken();
  if (after.Type == TokenType::kColon || after.Type == TokenType::kEqual) {
    // Read before requireToken pops the token that after refers to; the reference must not be used
    // from then on.
    bool equal = after.Type == TokenType::kEqual;
    QK_TRY(p.requireToken(after.Type));
    auto parsed = parseExpression(p);
    if (!parsed) return std::unexpected(positioned(p, parsed.error()));
    if (equal) {
      // x = 5 means x: value eq 5.
      root = std::make_shared<expression>(std::make_unique<identifier>("value"), infixOp::kEq, std::move(*parsed));
    } else {
      root = std::move(*parsed);
    }
  } else if (after.Type != TokenType::kError && after.Type != TokenType::kEOF) {
    return std::unexpected(unaccepted(after));
  }

  const Token& end = p.peekToken();
  // An error token that follows a complete pattern or expression is reported here, as in x 'a. In
  // x: 'a parseExpression meets it first and reports a missing left side.
  if (end.Type == TokenType::kError) return std::unexpected(base::Errorf("token error: %s", end.Message()));
  if (end.Type != TokenType::kEOF) return std::unexpected(unaccepted(end));
  return Query(std::move(pattern), std::move(root));
}

}  // namespace

// kept is made once, on the first call, and never deleted, so no destructor takes it away from a
// caller during program exit.
base::Result<Query> Parse(std::string_view text) {
  static auto* kept = new keptParses<Query>();
  return kept->get(text, parseQuery);
}

std::string Query::String() const {
  std::string out = pattern_.String();
  if (expression_) out += ":" + expression_->String();
  return out;
}

// Walks the tree breadth first and lists each name once, in order of first sight. Index variables
// of the pattern go into their own list. A query that is only a pattern starts the queue with a
// null, which the loop skips.
base::Result<Query::IdentifierList> Query::Identifiers() const {
  IdentifierList out;
  out.variables = QK_TRY(pattern_.variables());
  std::deque<const value*> queue{expression_.get()};
  while (!queue.empty()) {
    const value* v = queue.front();
    queue.pop_front();
    if (v == nullptr) continue;
    for (const value* c : v->Children()) queue.push_back(c);
    if (auto* id = dynamic_cast<const identifier*>(v)) {
      if (std::find(out.identifiers.begin(), out.identifiers.end(), id->name) == out.identifiers.end())
        out.identifiers.push_back(id->name);
    }
  }
  return out;
}

}  // namespace common::specification::editor::query
