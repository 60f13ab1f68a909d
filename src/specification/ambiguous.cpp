/*
 * Gives the ambiguous holders their conversions between text and times, integers and raw values. A
 * holder's decode tries the raw parser and then each alternative's, and takes a returned error to
 * mean that the type does not fit. The time and integer parsers therefore assign their target only
 * on success. The writers work in the other direction, from the value that the holder has chosen.
 */
#include "specification/ambiguous.h"

#include "base/format.h"
#include "base/json/json.h"
#include "base/strconv.h"
#include "common/specification/runtime/core/ambiguous.h"

namespace specification::detail {

base::Error Alternative<base::Time>::Parse(base::Time& v, std::string_view text) {
  base::Result<base::Time> t = base::ParseWritable(base::kRFC3339, text);
  if (!t) return t.error();
  v = *t;
  return {};
}

base::Result<std::string> Alternative<base::Time>::Text(const base::Time& v) {
  // RFC 3339 has four digits for the year; and what is written reads back.
  if (int y = v.Year(); y < 0 || y > 9999 || !base::HasTextForm(v)) {
    return std::unexpected(base::New("Time.MarshalText: year outside of range [0,9999]"));
  }
  return v.Format(base::kRFC3339Nano);
}

base::Error Alternative<int64_t>::Parse(int64_t& v, std::string_view text) {
  // JSON null leaves the integer at 0; fractions and exponents are refused.
  int64_t n = 0;
  // A null succeeds here, so the holder counts it as a fit with the value 0.
  if (base::Error err = base::json::Unmarshal(text, n)) return err;
  v = n;
  return {};
}

base::Error ParseRaw(base::reflect::Any& raw, std::string_view text) { return base::json::Unmarshal(text, raw); }

base::Result<std::string> RawText(const base::reflect::Any& raw) {
  // A raw time is written as bare RFC 3339 text, without the quotes of a JSON string.
  if (const base::Time* t = raw.As<base::Time>()) return Alternative<base::Time>::Text(*t);
  return base::json::Marshal(raw.GetRef());
}

std::string RawDisplay(const base::reflect::Any& raw) {
  if (!raw.HasValue()) return "";
  // A raw string on displays as on, whereas RawText writes it with JSON quotes.
  if (const std::string* s = raw.As<std::string>()) return *s;
  if (const base::Time* t = raw.As<base::Time>()) return t->String();
  base::Result<std::string> text = base::json::Marshal(raw.GetRef());
  return text ? *text : base::Sprintf("%v", raw);
}

std::optional<std::string> UnquoteLiteral(std::string_view data, Literals forms) {
  // The empty check must precede front(). With nullopt, UnmarshalJSON decodes the data as it
  // stands; a quoted "5" instead becomes the text 5, which fits the integer.
  if (forms == Literals::kDoubleQuoted && (data.empty() || data.front() != '"')) return std::nullopt;
  base::Result<std::string> text = base::Unquote(data);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace specification::detail

namespace specification {

QK_DEFINE_RECORD(privateAmbiguousActionNow)
QK_DEFINE_RECORD(privateAmbiguousActionBefore)
QK_DEFINE_RECORD(privateAmbiguousTriggerNow)
QK_DEFINE_RECORD(privateAmbiguousTriggerBefore)
QK_DEFINE_RECORD(privateAmbiguousConditionNotBefore)
QK_DEFINE_RECORD(privateAmbiguousConditionNotAfter)

QK_AMBIGUOUS(privateAmbiguousActionNow)
QK_AMBIGUOUS(privateAmbiguousActionBefore)
QK_AMBIGUOUS(privateAmbiguousTriggerNow)
QK_AMBIGUOUS(privateAmbiguousTriggerBefore)
QK_AMBIGUOUS(privateAmbiguousConditionNotBefore)
QK_AMBIGUOUS(privateAmbiguousConditionNotAfter)

}  // namespace specification
