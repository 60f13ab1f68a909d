// The conversions of a typed parameter key. Each takes whatever a parameter
// value can be: a text from the command line, or a value decoded from JSON
// (reals, texts, booleans, lists, dictionaries) or from a property list
// (integers, reals, dates and data as well). No value at all converts to the
// type's zero, as an absent value would.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strconv.h"
#include "base/time.h"
#include "cmd/tool/parameter/parameter.h"

namespace cmd::tool::parameter {
namespace {

using base::reflect::Any;

base::Error castError(const Any& v, std::string_view to) {
  std::string type = v.HasValue() ? v.GetType()->name : "<nil>";
  return base::Errorf("unable to cast %#v of type %s to %s", v, type, to);
}

// A real truncated toward zero, when the result is an int64.
std::optional<int64_t> truncated(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  double t = std::trunc(d);
  // 2^63 is exactly representable; everything below it converts.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(t);
}

base::Result<Any> toInteger(const Any& v) {
  if (!v.HasValue()) return Any(int64_t{0});
  if (auto* b = v.As<bool>()) return Any(int64_t{*b ? 1 : 0});
  if (auto* i = v.As<int64_t>()) return Any(*i);
  if (auto* u = v.As<uint64_t>()) {
    if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Any(static_cast<int64_t>(*u));
    return std::unexpected(castError(v, "int64"));
  }
  std::optional<double> real;
  if (auto* d = v.As<double>()) real = *d;
  if (auto* f = v.As<float>()) real = *f;
  if (real) {
    if (auto i = truncated(*real)) return Any(*i);
    return std::unexpected(castError(v, "int64"));
  }
  if (auto* s = v.As<std::string>()) {
    // Literals as the source language writes them: a sign, a base prefix
    // ("0x", "0o" or a leading "0", "0b") and underscores between digits.
    if (auto i = base::ParseInt(*s, 0, 64)) return Any(*i);
  }
  return std::unexpected(castError(v, "int64"));
}

base::Result<Any> toBoolean(const Any& v) {
  if (!v.HasValue()) return Any(false);
  if (auto* b = v.As<bool>()) return Any(*b);
  if (auto* i = v.As<int64_t>()) return Any(*i != 0);
  if (auto* u = v.As<uint64_t>()) return Any(*u != 0);
  if (auto* d = v.As<double>()) return Any(*d != 0);
  if (auto* f = v.As<float>()) return Any(*f != 0);
  if (auto* s = v.As<std::string>()) {
    if (auto b = base::ParseBool(*s)) return Any(*b);
    // A text names the words read: "maybe" is neither.
    return std::unexpected(base::Errorf("%w (a boolean is written true or false, or 1, 0, t, f, T, F, TRUE, FALSE, "
                                        "True or False)", castError(v, "bool")));
  }
  return std::unexpected(castError(v, "bool"));
}

base::Result<Any> toReal(const Any& v) {
  if (!v.HasValue()) return Any(0.0);
  if (auto* d = v.As<double>()) return Any(*d);
  if (auto* f = v.As<float>()) return Any(static_cast<double>(*f));
  if (auto* i = v.As<int64_t>()) return Any(static_cast<double>(*i));
  if (auto* u = v.As<uint64_t>()) return Any(static_cast<double>(*u));
  if (auto* b = v.As<bool>()) return Any(*b ? 1.0 : 0.0);
  if (auto* s = v.As<std::string>()) {
    if (auto d = base::ParseFloat(*s, 64)) return Any(*d);
  }
  return std::unexpected(castError(v, "float64"));
}

base::Result<Any> toText(const Any& v) {
  if (!v.HasValue()) return Any(std::string());
  if (auto* s = v.As<std::string>()) return Any(*s);
  if (auto* b = v.As<bool>()) return Any(std::string(*b ? "true" : "false"));
  if (auto* i = v.As<int64_t>()) return Any(std::to_string(*i));
  if (auto* u = v.As<uint64_t>()) return Any(std::to_string(*u));
  // The shortest plain decimal that reads back as the same number.
  if (auto* d = v.As<double>()) return Any(base::FormatFloat(*d, 'f', -1, 64));
  if (auto* f = v.As<float>()) return Any(base::FormatFloat(*f, 'f', -1, 32));
  return std::unexpected(castError(v, "string"));
}

// The date forms read, as the tool's help for a refused one says them.
constexpr std::string_view kDateForms =
    "a date is written 2024-01-02T15:04:05Z or with its zone's offset, 2024-01-02T15:04:05+01:00, or without "
    "one in UTC, 2024-01-02T15:04:05, 2024-01-02 15:04:05 or 2024-01-02 (its midnight), the year of four digits";

base::Result<Any> toDate(const Any& v) {
  if (auto* t = v.As<base::Time>()) return Any(*t);
  auto* s = v.As<std::string>();
  if (!s) return std::unexpected(castError(v, "Time"));
  // A zone when the text names one; UTC for the forms that name none.
  static constexpr std::string_view kLayouts[] = {base::kRFC3339, "2006-01-02T15:04:05", base::kDateTime,
                                                  base::kDateOnly};
  for (auto layout : kLayouts) {
    auto t = base::Parse(layout, *s);
    if (!t) continue;
    // A date the daemon could not store (outside the years 0 to 9999 in
    // UTC) is refused here, with the reason.
    if (!base::HasTextForm(*t)) {
      return std::unexpected(base::Errorf("unable to parse date: %s falls in the year %d in UTC (only years 0 to 9999 can be stored)", *s, t->UTC().Year()));
    }
    return Any(*t);
  }
  // What was wrong, and the forms that are read.
  size_t digits = 0;
  while (digits < s->size() && (*s)[digits] >= '0' && (*s)[digits] <= '9') ++digits;
  if (digits > 4 && digits < s->size() && (*s)[digits] == '-') {
    return std::unexpected(base::Errorf("unable to parse date: %s has a year of %d digits (only years 0 to 9999 can be stored)", *s, digits));
  }
  return std::unexpected(base::Errorf("unable to parse date: %s (%s)", *s, kDateForms));
}

}  // namespace

base::Result<Any> CoerceTo(std::string_view type, const Any& value) {
  if (type == "date") return toDate(value);
  if (type == "real") return toReal(value);
  if (type == "string") return toText(value);
  if (type == "boolean") return toBoolean(value);
  if (type == "integer") return toInteger(value);
  return std::unexpected(base::Errorf("unsupported coercion %s", type));
}

base::Result<std::pair<std::string, Any>> CoerceForKey(std::string_view key, const Any& value) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::pair{std::string(key), value};
  auto converted = QK_TRY(CoerceTo(key.substr(colon + 1), value));
  return std::pair{std::string(key.substr(0, colon)), std::move(converted)};
}

}  // namespace cmd::tool::parameter
