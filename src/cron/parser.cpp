// The rule-driven field parser, the nicknames and Parse.
#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>
#include <span>
#include <utility>

#include "base/check.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/strconv.h"
#include "cron/cron.h"
#include "cron/cron_internal.h"
#include "cron/lexer.h"
#include "cron/text_internal.h"

namespace cron {

// Turns cron text into an Expression whose fields hold numbers and ranges, with their match bits
// set. Parse splits the text and hands each piece to a field function, which builds its own parser
// over a lexer and runs parseField with that field's bounds and rules. A rule pairs a token
// sequence with an action: the parser looks ahead without consuming, tries the longest rule first,
// and the action then consumes the tokens that fitted. A nickname is swapped for its five-field
// text and takes the same path, except @reboot, which only sets a flag.
const base::Error ErrInvalidInput = base::New("invalid input");
const base::Error ErrUnsupportedFormat = base::New("unsupported format");
const base::Error ErrUnknownNickname = base::New("unknown nickname");

using detail::field;
using detail::number;
using detail::numberRange;
using detail::value;
using detail::wildcard;

// A name is shown with its value, a plain number alone: {5, "FRI"} gives FRI(5) and {5, ""} gives
// 5.
std::string number::String() const {
  if (original.empty()) return std::to_string(i);
  return original + "(" + std::to_string(i) + ")";
}

std::string numberRange::String() const {
  if (!original.empty()) return original;
  return start.String() + "-" + end.String();
}

namespace {

// Declared ahead because action and rule refer to it, while its own accept needs rule to be
// complete.
class parser;

// A value parser behind a grammar rule.
using action = base::Result<value> (*)(parser&);

// The tokens are only the pattern to look for. The action reads them again from the parser, so it
// has to consume the same sequence.
struct rule {
  action act;
  std::vector<TokenType> tokens;
};

class parser {
 public:
  explicit parser(std::string_view text) : lex_(NewLexer(std::string(text))) {}

  // Consumes the next token, whatever its kind.
  base::Result<Token> requireToken(TokenType want) {
    Token t;
    // Tokens already read as look-ahead come first; asking the lexer before they are used up would
    // take the input out of order.
    if (!stack_.empty()) {
      t = std::move(stack_.front());
      stack_.pop_front();
    } else {
      t = lex_.NextToken();
    }
    if (t.Type != want) {
      return std::unexpected(
          base::Errorf("%w: require token %s, got: %s", ErrInvalidInput, String(want), ErrorText(t)));
    }
    return t;
  }

  // The reference points into the look-ahead or at final_, so it must not be used after a call
  // that consumes the token. Once the final token has been consumed, it is still what peek shows.
  const Token& peek() {
    if (!stack_.empty()) return stack_.front();
    if (final_) return *final_;
    read();
    return stack_.back();
  }

  std::optional<Token> optionalToken(std::initializer_list<TokenType> kinds) {
    const Token& t = peek();
    if (std::find(kinds.begin(), kinds.end(), t.Type) == kinds.end()) return std::nullopt;
    // Copied before pop_front, which destroys the element t refers to. When the look-ahead is
    // empty, t is final_ and there is nothing to pop.
    Token taken = t;
    if (!stack_.empty()) stack_.pop_front();
    return taken;
  }

  // The rule's value when the look-ahead begins with its token sequence; no
  // value (and nothing consumed) otherwise.
  base::Result<std::optional<value>> accept(const rule& r) {
    if (!final_) {
      while (stack_.size() < r.tokens.size() && !final_) read();
    }
    // The input ended early. For "5" the look-ahead holds the number and the end token, two
    // against the three of a range, so the range rule gives way to the single number.
    if (stack_.size() < r.tokens.size()) return std::nullopt;
    for (size_t i = 0; i < r.tokens.size(); ++i) {
      if (stack_[i].Type != r.tokens[i]) return std::nullopt;
    }
    // From here the rule is settled: an error from the action goes to the caller, and no shorter
    // rule is tried.
    return QK_TRY(r.act(*this));
  }

  // The first rule, longest token sequence first, that yields a value or an
  // error.
  base::Result<std::optional<value>> acceptOne(std::span<const rule* const> rules) {
    std::vector<const rule*> byRuleLen(rules.begin(), rules.end());
    // Longest first, or "1-5" would be taken as the number 1 and leave "-5" behind. The stable
    // sort keeps rules of equal length in the order given.
    std::stable_sort(byRuleLen.begin(), byRuleLen.end(),
                     [](const rule* a, const rule* b) { return a->tokens.size() > b->tokens.size(); });
    for (const rule* r : byRuleLen) {
      auto v = QK_TRY(accept(*r));
      if (v) return v;
    }
    return std::nullopt;
  }

 private:
  void read() {
    stack_.push_back(lex_.NextToken());
    if (stack_.back().Type == TokenType::kEOF || stack_.back().Type == TokenType::kError) final_ = stack_.back();
  }

  lexer lex_;
  // Works as a queue: read appends at the back, and tokens are consumed from the front.
  std::deque<Token> stack_;
  // The end or error token, once read. It stops accept from reading past the end of the input.
  std::optional<Token> final_;
};

// Both bounds are allowed values. An empty error means that v lies within them.
base::Error withinBounds(int64_t v, int64_t minimum, int64_t maximum) {
  if (v < minimum) return base::Errorf("%w: below minimum: %d < %d", ErrInvalidInput, v, minimum);
  if (v > maximum) return base::Errorf("%w: above maximum: %d > %d", ErrInvalidInput, v, maximum);
  return {};
}

base::Result<number> requireNumber(parser& p) {
  auto t = QK_TRY(p.requireToken(TokenType::kNumber));
  // The empty original marks a value written in digits, which sets 7 apart from SUN in
  // parseDayOfWeekRange.
  return number{QK_TRY(base::ParseInt(t.RawValue, 10, 64)), ""};
}

// A number in [minimum, maximum] or a name of the given kind.
base::Result<number> requireNamed(parser& p, TokenType nameKind, int64_t minimum, int64_t maximum,
                                  std::optional<int> (*lookup)(std::string_view)) {
  if (p.peek().Type == TokenType::kNumber) {
    auto n = QK_TRY(requireNumber(p));
    // Checked here so that a mixed range such as JAN-13 is reported as above the maximum before
    // the order of its ends is looked at.
    QK_RETURN_IF_ERROR(withinBounds(n.i, minimum, maximum));
    return n;
  }
  auto t = QK_TRY(p.requireToken(nameKind));
  std::string upper = base::ToUpper(t.RawValue);
  // The lexer gives a name of this kind only for a key of the kind's table.
  std::optional<int> n = lookup(upper);
  QK_DCHECK(n.has_value());
  // Keeps the upper-case name, both for error texts and for the comparison with "SUN" in
  // parseDayOfWeekRange.
  return number{*n, upper};
}

base::Result<number> requireMonth(parser& p) {
  return requireNamed(p, TokenType::kMonthName, 1, 12, detail::MonthNumber);
}
base::Result<number> requireDayOfWeek(parser& p) {
  return requireNamed(p, TokenType::kDayName, 0, 7, detail::DayNumber);
}

base::Result<value> parseNumber(parser& p) { return QK_TRY(requireNumber(p)); }

// Equal ends and ends in the wrong order are refused.
base::Error checkOrder(const number& start, const number& end) {
  if (start.i == end.i) return base::Errorf("%w: equal range", ErrInvalidInput);
  if (end.i < start.i) {
    return base::Errorf("%w: invalid order %s > %s", ErrInvalidInput, start.String(), end.String());
  }
  return {};
}

// Two ends around "range", each read by require.
base::Result<value> parseRangeOf(parser& p, base::Result<number> (*require)(parser&)) {
  auto start = QK_TRY(require(p));
  QK_RETURN_IF_ERROR(p.requireToken(TokenType::kRange));
  auto end = QK_TRY(require(p));
  QK_RETURN_IF_ERROR(checkOrder(start, end));
  // With an empty original the range never counts as a star. A day of month written 1-31 therefore
  // restricts the days, although it covers the same values as "*".
  return numberRange{start, end, ""};
}

base::Result<value> parseNumberRange(parser& p) { return parseRangeOf(p, requireNumber); }

base::Result<value> parseWildcard(parser& p) {
  QK_RETURN_IF_ERROR(p.requireToken(TokenType::kWildcard));
  return wildcard{};
}

// Yields the same value as "*", so later steps cannot tell the two apart.
base::Result<value> parseQuestionMark(parser& p) {
  QK_RETURN_IF_ERROR(p.requireToken(TokenType::kQuestionMark));
  return wildcard{};
}

base::Result<value> parseMonth(parser& p) { return QK_TRY(requireMonth(p)); }

// Ranges do not wrap around the end of the year.
base::Result<value> parseMonthRange(parser& p) { return parseRangeOf(p, requireMonth); }

base::Result<value> parseDayOfWeek(parser& p) { return QK_TRY(requireDayOfWeek(p)); }

// Has its own order check because Sunday is both 0 and 7. FRI-SUN stays 5-7, SUN-WED is read as
// 7-3 and becomes 0-3, and 7-WED is refused since only the name may move to the front.
base::Result<value> parseDayOfWeekRange(parser& p) {
  auto start = QK_TRY(requireDayOfWeek(p));
  QK_RETURN_IF_ERROR(p.requireToken(TokenType::kRange));
  auto end = QK_TRY(requireDayOfWeek(p));
  if (start.i == end.i) return std::unexpected(base::Errorf("%w: equal range", ErrInvalidInput));
  auto sunday = [](const number& n) { return n.i == 0 || n.i == 7; };
  // 0-SUN would otherwise pass as 0-7, a whole week written as Sunday to Sunday.
  if (sunday(start) && sunday(end)) return std::unexpected(base::Errorf("%w: equivalent range", ErrInvalidInput));
  if (end.i < start.i) {
    // SUN-WED: Sunday written by name opens the week.
    if (start.i == 7 && start.original == "SUN") {
      start.i = 0;
    } else {
      return std::unexpected(
          base::Errorf("%w: invalid order %s > %s", ErrInvalidInput, start.String(), end.String()));
    }
  }
  return numberRange{start, end, ""};
}

using TT = TokenType;
const rule kNumber{parseNumber, {TT::kNumber}};
const rule kNumberRange{parseNumberRange, {TT::kNumber, TT::kRange, TT::kNumber}};
const rule kWildcard{parseWildcard, {TT::kWildcard}};
const rule kQuestionMark{parseQuestionMark, {TT::kQuestionMark}};
const rule kMonth{parseMonth, {TT::kMonthName}};
// The forms with at least one name. A range of two numbers is covered by kNumberRange, which
// parseMonthField lists beside these.
const rule kMonthRanges[] = {
    {parseMonthRange, {TT::kMonthName, TT::kRange, TT::kMonthName}},
    {parseMonthRange, {TT::kMonthName, TT::kRange, TT::kNumber}},
    {parseMonthRange, {TT::kNumber, TT::kRange, TT::kMonthName}},
};
const rule kDay{parseDayOfWeek, {TT::kDayName}};
const rule kDayRanges[] = {
    {parseDayOfWeekRange, {TT::kDayName, TT::kRange, TT::kDayName}},
    {parseDayOfWeekRange, {TT::kDayName, TT::kRange, TT::kNumber}},
    {parseDayOfWeekRange, {TT::kNumber, TT::kRange, TT::kDayName}},
};

// Reads a comma-separated list up to the end of the text. Each turn takes one value, checks it,
// expands a step if there is one, and then needs a comma or the end. Empty text and a trailing
// comma both fail with "require value".
base::Result<field> parseField(parser& p, int64_t minimum, int64_t maximum, std::initializer_list<const rule*> further) {
  field f;
  f.minimum = minimum;
  f.maximum = maximum;
  std::vector<const rule*> rules{&kNumber, &kWildcard};
  rules.insert(rules.end(), further);
  for (;;) {
    auto accepted = QK_TRY(p.acceptOne(rules));
    if (!accepted) return std::unexpected(base::Errorf("%w: require value", ErrInvalidInput));
    value v = std::move(*accepted);
    if (auto* n = std::get_if<number>(&v)) {
      QK_RETURN_IF_ERROR(withinBounds(n->i, minimum, maximum));
    } else if (std::holds_alternative<wildcard>(v)) {
      // The original "*" is what the matching code recognises: resolveBits sets every bit for it,
      // and as a first value it leaves the days unrestricted.
      v = numberRange{number{minimum, ""}, number{maximum, ""}, "*"};
    } else if (auto* r = std::get_if<numberRange>(&v)) {
      QK_RETURN_IF_ERROR(withinBounds(r->start.i, minimum, maximum));
      QK_RETURN_IF_ERROR(withinBounds(r->end.i, minimum, maximum));
    }
    if (p.optionalToken({TT::kStep})) {
      if (auto* n = std::get_if<number>(&v)) {
        return std::unexpected(
            base::Errorf("%w: step requires range, like %d-%d", ErrInvalidInput, n->i, maximum));
      }
      // Cannot fail: wildcards have become ranges above, and a single number was just refused.
      const auto& r = std::get<numberRange>(v);
      auto step = QK_TRY(requireNumber(p));
      QK_RETURN_IF_ERROR(withinBounds(step.i, 2, maximum));
      for (int64_t x = r.start.i; x <= r.end.i; x += step.i) f.values.push_back(number{x, ""});
    } else {
      f.values.push_back(std::move(v));
    }
    if (p.optionalToken({TT::kListSeparator})) continue;
    if (p.peek().Type == TT::kEOF) return f;
    return std::unexpected(base::Errorf("%w: incomplete", ErrInvalidInput));
  }
}

base::Result<Expression> parseNickname(std::string_view text);

}  // namespace

namespace detail {

base::Result<field> parseSecondField(std::string_view text) {
  parser p(text);
  return parseField(p, 0, 59, {&kNumberRange});
}

base::Result<field> parseMinuteField(std::string_view text) {
  parser p(text);
  return parseField(p, 0, 59, {&kNumberRange});
}

base::Result<field> parseHourField(std::string_view text) {
  parser p(text);
  return parseField(p, 0, 23, {&kNumberRange});
}

// The bounds know nothing of the month, so 30 February parses; the search for it ends with a zero
// time.
base::Result<field> parseDayOfMonthField(std::string_view text) {
  parser p(text);
  return parseField(p, 1, 31, {&kNumberRange, &kQuestionMark});
}

base::Result<field> parseMonthField(std::string_view text) {
  parser p(text);
  return parseField(p, 1, 12, {&kMonth, &kNumberRange, &kMonthRanges[0], &kMonthRanges[1], &kMonthRanges[2]});
}

base::Result<field> parseDayOfWeekField(std::string_view text) {
  parser p(text);
  // The plus may stand only before the whole list. It makes the day of month and the day of week
  // both have to match.
  bool plus = p.optionalToken({TT::kPlus}).has_value();
  auto f = QK_TRY(parseField(p, 0, 7, {&kDay, &kDayRanges[0], &kDayRanges[1], &kDayRanges[2], &kQuestionMark}));
  f.explicitAnd = plus;
  // Sunday is 7 as a single value; a range keeps its 0 (SUN-WED is 0-3).
  for (auto& v : f.values) {
    if (auto* n = std::get_if<number>(&v); n && n->i == 0) n->i = 7;
  }
  return f;
}

// With a maximum above 63, listed years get no match bits, and fieldMatches goes through the
// values instead.
base::Result<field> parseYearField(std::string_view text) {
  parser p(text);
  return parseField(p, 1970, 2199, {&kNumberRange});
}

}  // namespace detail

namespace {

// Trims the text, which Parse has no need to do after splitting. The parsed field is dropped; an
// empty error means the text is valid.
base::Error Validate(std::string_view text, base::Result<field> (*parse)(std::string_view)) {
  auto f = parse(base::TrimSpace(text));
  return f ? base::Error() : f.error();
}

base::Result<Expression> parseNickname(std::string_view text) {
  parser p(text);
  auto t = QK_TRY(p.requireToken(TT::kNickname));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNicknames{{
      {"@yearly", "0 0 1 1 *"},
      {"@annually", "0 0 1 1 *"},
      {"@monthly", "0 0 1 * *"},
      {"@weekly", "0 0 * * 0"},
      {"@daily", "0 0 * * *"},
      {"@midnight", "0 0 * * *"},
      {"@hourly", "0 * * * *"},
  }};
  for (const auto& [name, meaning] : kNicknames) {
    // The meaning has five fields, so this call of Parse cannot come back here. Names are compared
    // exactly, including case.
    if (t.RawValue == name) return Parse(meaning);
  }
  if (t.RawValue == "@reboot") {
    Expression reboot;
    // No field is set; Next checks this flag first and returns the zero time.
    reboot.reboot = true;
    return reboot;
  }
  return std::unexpected(base::Errorf("%w: %q", ErrUnknownNickname, t.RawValue));
}

}  // namespace

base::Error ValidateSecond(std::string_view text) { return Validate(text, detail::parseSecondField); }
base::Error ValidateMinute(std::string_view text) { return Validate(text, detail::parseMinuteField); }
base::Error ValidateHour(std::string_view text) { return Validate(text, detail::parseHourField); }
base::Error ValidateDayOfMonth(std::string_view text) { return Validate(text, detail::parseDayOfMonthField); }
base::Error ValidateMonth(std::string_view text) { return Validate(text, detail::parseMonthField); }
base::Error ValidateDayOfWeek(std::string_view text) { return Validate(text, detail::parseDayOfWeekField); }
base::Error ValidateYear(std::string_view text) { return Validate(text, detail::parseYearField); }

base::Result<Expression> Parse(std::string_view text) {
  auto fields = base::Fields(text);
  // Any single word is taken for a nickname, so "5" fails for want of a nickname token and not for
  // its field count.
  if (fields.size() == 1) return parseNickname(fields[0]);
  if (fields.size() < 5 || fields.size() > 7) {
    return std::unexpected(base::Errorf("%w: %d field expression", ErrUnsupportedFormat, fields.size()));
  }
  Expression e;
  size_t i = 0;
  // Six fields add seconds in front, and seven also add a year at the end, so a year cannot be
  // given without seconds. Without a seconds field, only second 0 matches.
  if (fields.size() >= 6) e.second = QK_TRY(detail::parseSecondField(fields[i++]));
  e.minute = QK_TRY(detail::parseMinuteField(fields[i++]));
  e.hour = QK_TRY(detail::parseHourField(fields[i++]));
  e.dayOfMonth = QK_TRY(detail::parseDayOfMonthField(fields[i++]));
  e.month = QK_TRY(detail::parseMonthField(fields[i++]));
  e.dayOfWeek = QK_TRY(detail::parseDayOfWeekField(fields[i++]));
  if (fields.size() == 7) e.year = QK_TRY(detail::parseYearField(fields[i++]));
  // Runs after all fields are parsed, so the bits reflect the 7 stored for a single Sunday. The
  // field functions leave this step to their caller; optional fields that were not given are
  // passed over.
  for (auto* f : {&e.second, &e.minute, &e.hour, &e.dayOfMonth, &e.month, &e.dayOfWeek, &e.year}) {
    if (*f) (*f)->resolveBits();
  }
  return e;
}

}  // namespace cron
