#include "common/specification/editor/element/validate.h"

#include <array>

#include "base/format.h"
#include "base/strconv.h"
#include "common/specification/editor/element/time.h"

namespace common::specification::editor::element {

namespace {

// How one attribute is checked.
enum class Rule {
  kEmpty,              // must be empty
  kAny,                // any text
  kInteger,            // empty, or a whole number
  kRequiredInteger,    // a whole number
  kReal,               // empty, or a floating-point number
  kRequiredReal,       // a floating-point number
  kDateTime,           // empty, or a date and time
  kTime,               // empty, or a time of day
};

struct Rules {
  Rule value, bound;
};

Rules rulesFor(Type kind) {
  switch (kind.value) {
    case Type::kHeading:
    case Type::kDocumentation:
    case Type::kField:
      return {Rule::kEmpty, Rule::kEmpty};
    case Type::kInteger:
      return {Rule::kInteger, Rule::kRequiredInteger};
    case Type::kReal:
      return {Rule::kReal, Rule::kRequiredReal};
    case Type::kSearch:
    case Type::kText:
    case Type::kTextarea:
    case Type::kPath:
      return {Rule::kAny, Rule::kInteger};
    case Type::kDateTime:
      return {Rule::kDateTime, Rule::kDateTime};
    case Type::kTime:
      return {Rule::kTime, Rule::kTime};
    default:  // choice, set, anchor and kinds outside the table
      return {Rule::kAny, Rule::kEmpty};
  }
}

base::Error check(Rule rule, std::string_view text) {
  switch (rule) {
    case Rule::kEmpty:
      return text.empty() ? base::Error() : ErrUnexpectedAttribute;
    case Rule::kAny:
      return {};
    case Rule::kRequiredInteger:
      if (text.empty()) return ErrRequiredAttribute;
      [[fallthrough]];
    case Rule::kInteger: {
      if (text.empty()) return {};
      auto n = base::ParseInt(text, 10, 64);
      return n ? base::Error() : n.error();
    }
    case Rule::kRequiredReal:
      if (text.empty()) return ErrRequiredAttribute;
      [[fallthrough]];
    case Rule::kReal: {
      if (text.empty()) return {};
      auto f = base::ParseFloat(text, 64);
      return f ? base::Error() : f.error();
    }
    case Rule::kDateTime: {
      if (text.empty()) return {};
      auto t = ParseDateTime(text);
      return t ? base::Error() : t.error();
    }
    case Rule::kTime:
      return validateTimeAttr(text);
  }
  return {};
}

}  // namespace

base::Error validateAttributes(Type kind, std::string_view value, std::string_view minimum,
                               std::string_view maximum) {
  Rules rules = rulesFor(kind);
  // In the keys' text order.
  const std::array<std::pair<const char*, base::Error>, 3> checked = {{
      {"max", check(rules.bound, maximum)},
      {"min", check(rules.bound, minimum)},
      {"value", check(rules.value, value)},
  }};
  std::vector<base::Error> errs;
  for (const auto& [key, err] : checked) {
    if (err) errs.push_back(base::Errorf("%s: %w", key, err));
  }
  return base::Join(errs);
}

}  // namespace common::specification::editor::element
