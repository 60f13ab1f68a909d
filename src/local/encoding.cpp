/*
 * Turns decoded dictionaries into typed values and fills placeholders in texts with localised
 * dates, times and durations. The typed readers look a key up through lookUp, which treats a
 * missing dictionary, a missing key and null alike, and then test the kind of what they found.
 * Localised texts build on those readers: string() walks the entries, render() picks a formatter
 * by the entry's type, and ICU writes the result in the default locale. Bad data is not thrown as
 * an error; it ends in a fallback, a skipped entry or plain digits, often with a log line.
 */
#include "local/encoding.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "base/log.h"
#include "local/extensions.h"
#include "local/tree_internal.h"

namespace local {

namespace {

using base::reflect::Any;
using base::reflect::Kind;

// The value under key: nullptr for no dictionary, an absent key or null.
const Any* lookUp(DictionaryArgument dictionary, std::string_view key) {
  const Dictionary* d = dictionary.get();
  if (d == nullptr) return nullptr;
  auto it = d->find(std::string(key));
  if (it == d->end() || !it->second.HasValue()) return nullptr;
  return &it->second;
}

// Call this only after lookUp has found a value: that proves the dictionary is there, and it is
// dereferenced here without a check.
void logWrongKind(std::string_view kind, std::string_view key, DictionaryArgument dictionary) {
  base::LogPrintf("expect %s as %s in dictionary %s", key, kind, Describe(*dictionary.get()));
}

// A number's value as a signed integer, a real cut toward zero (and held
// within the range).
int64_t integerOf(const Any& v) {
  base::reflect::Ref r = v.GetRef();
  Kind k = r.GetKind();
  if (k == Kind::kBool) return r.Bool() ? 1 : 0;
  if (base::reflect::IsInt(k)) return r.Int();
  if (base::reflect::IsUint(k)) return static_cast<int64_t>(r.Uint());
  // Callers have checked detail::IsNumber, so whatever is no boolean or integer is read as a real.
  double d = r.Float();
  if (std::isnan(d)) return 0;
  // Converting a real outside the range is undefined, hence the two limits. 2^63 is the first
  // value too large, so it is excluded with >=, while -2^63 is itself a valid int64_t and passes
  // the < test.
  if (d >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (d < -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Tests a real as it stands instead of going through integerOf: 0.5 is true here although it reads
// 0 as an integer.
bool truthOf(const Any& v) {
  base::reflect::Ref r = v.GetRef();
  Kind k = r.GetKind();
  if (k == Kind::kBool) return r.Bool();
  if (base::reflect::IsInt(k)) return r.Int() != 0;
  if (base::reflect::IsUint(k)) return r.Uint() != 0;
  return r.Float() != 0;
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// A date in the user's locale and zone; none when the formatter fails.
std::optional<std::string> formatDate(const base::Time& date, icu::DateFormat::EStyle dateStyle,
                                      icu::DateFormat::EStyle timeStyle) {
  std::unique_ptr<icu::DateFormat> format;
  if (dateStyle == icu::DateFormat::kNone)
    format.reset(icu::DateFormat::createTimeInstance(timeStyle));
  else if (timeStyle == icu::DateFormat::kNone)
    format.reset(icu::DateFormat::createDateInstance(dateStyle));
  else
    format.reset(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle));
  if (!format) return std::nullopt;
  icu::UnicodeString out;
  // UDate counts milliseconds since 1970 in UTC, as UnixMilli does; the format applies the user's
  // zone.
  format->format(static_cast<UDate>(date.UnixMilli()), out);
  return utf8(out);
}

// The time of day that many seconds after midnight of 1 January 2001 in
// the user's calendar and zone.
std::optional<std::string> formatTimeOfDay(int64_t seconds) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  if (U_FAILURE(status) || !calendar) return std::nullopt;
  // Whole days change no time of day: keep the count within the field.
  if (seconds > std::numeric_limits<int32_t>::max() || seconds < std::numeric_limits<int32_t>::min())
    seconds %= 86400;
  // A new calendar holds the present moment. Without clear() its hour, minute and milliseconds
  // would be added to the result.
  calendar->clear();
  calendar->set(2001, UCAL_JANUARY, 1);
  // The calendar is lenient and carries seconds over into minutes and hours: 5400 becomes 1:30,
  // and -60 becomes 23:59 of the day before.
  calendar->set(UCAL_SECOND, static_cast<int32_t>(seconds));
  UDate at = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
  if (!format) return std::nullopt;
  icu::UnicodeString out;
  format->format(at, out);
  return utf8(out);
}

// One entry of a localisable text: its rendering, or none after logging
// why it is skipped.
std::optional<std::string> render(const Dictionary& entry) {
  // A missing type reads as "", which matches no branch below and so ends in the log line.
  std::string type = KIVOQKLEncoding::stringFromDictionary(entry, "type", "").value_or("");
  std::optional<std::string> dateText = KIVOQKLEncoding::stringFromDictionary(entry, "date", std::nullopt);
  std::optional<std::string> rendering;
  bool known = true;
  // A non-empty date decides the branch, and "seconds" is then ignored. The type "time" is valid
  // in both: a moment's clock time here, seconds after midnight below.
  if (dateText && !dateText->empty()) {
    auto date = dateFromRFC3339(*dateText);
    if (!date) {
      base::LogPrintf("invalid locale date: %s", *dateText);
      return std::nullopt;
    }
    if (type == "date time")
      rendering = formatDate(*date, icu::DateFormat::kMedium, icu::DateFormat::kShort);
    else if (type == "date")
      rendering = formatDate(*date, icu::DateFormat::kMedium, icu::DateFormat::kNone);
    else if (type == "time")
      rendering = formatDate(*date, icu::DateFormat::kNone, icu::DateFormat::kShort);
    else
      known = false;
  } else {
    // An absent count reads 0, so "time" then shows midnight and "duration" zero seconds.
    int64_t seconds = KIVOQKLEncoding::integerFromDictionary(entry, "seconds", 0);
    if (type == "time")
      rendering = formatTimeOfDay(seconds);
    else if (type == "duration")
      rendering = KIVOQKLEncoding::duration(seconds);
    else
      known = false;
  }
  // Also reached when the type is known but its formatter could not be made.
  if (!known || !rendering) {
    base::LogPrintf("unknown or misconfigured locale type: %s in %s", type, Describe(entry));
    return std::nullopt;
  }
  return rendering;
}

}  // namespace

bool KIVOQKLEncoding::existsInDictionary(DictionaryArgument dictionary, std::string_view key) {
  return lookUp(dictionary, key) != nullptr;
}

std::optional<std::string> KIVOQKLEncoding::stringFromDictionary(DictionaryArgument dictionary, std::string_view key,
                                                                 std::optional<std::string> fallback) {
  const Any* v = lookUp(dictionary, key);
  if (v == nullptr) return fallback;
  if (const auto* s = v->As<std::string>()) return *s;
  logWrongKind("string", key, dictionary);
  return fallback;
}

bool KIVOQKLEncoding::boolFromDictionary(DictionaryArgument dictionary, std::string_view key, bool fallback) {
  const Any* v = lookUp(dictionary, key);
  if (v == nullptr) return fallback;
  if (detail::IsNumber(*v)) return truthOf(*v);
  logWrongKind("boolean", key, dictionary);
  return fallback;
}

// With std::nullopt as the fallback a caller can tell an absent key from a stored false.
std::optional<bool> KIVOQKLEncoding::optionalBoolFromDictionary(DictionaryArgument dictionary, std::string_view key,
                                                                std::optional<bool> fallback) {
  const Any* v = lookUp(dictionary, key);
  if (v == nullptr) return fallback;
  if (detail::IsNumber(*v)) return truthOf(*v);
  logWrongKind("boolean", key, dictionary);
  return fallback;
}

int64_t KIVOQKLEncoding::integerFromDictionary(DictionaryArgument dictionary, std::string_view key, int64_t fallback) {
  const Any* v = lookUp(dictionary, key);
  if (v == nullptr) return fallback;
  if (detail::IsNumber(*v)) return integerOf(*v);
  logWrongKind("integer", key, dictionary);
  return fallback;
}

// The pointer leads into the caller's dictionary or is the fallback itself; nothing is copied. It
// must not be used after that dictionary is changed or destroyed, so don't pass a temporary and
// keep the result.
const Dictionary* KIVOQKLEncoding::dictionaryFromDictionary(DictionaryArgument dictionary, std::string_view key,
                                                            const Dictionary* fallback) {
  const Any* v = lookUp(dictionary, key);
  if (v == nullptr) return fallback;
  if (const auto* d = v->As<Dictionary>()) return d;
  logWrongKind("dictionary", key, dictionary);
  return fallback;
}

// The list is borrowed from the caller's dictionary in the same way as in
// dictionaryFromDictionary.
const Array* KIVOQKLEncoding::arrayFromDictionary(DictionaryArgument dictionary, std::string_view key,
                                                  const Array* fallback) {
  const Any* v = lookUp(dictionary, key);
  if (v == nullptr) return fallback;
  if (const auto* a = v->As<Array>()) return a;
  logWrongKind("array", key, dictionary);
  return fallback;
}

std::optional<base::Time> KIVOQKLEncoding::dateFromDictionary(DictionaryArgument dictionary, std::string_view key,
                                                              std::optional<base::Time> fallback) {
  const Any* v = lookUp(dictionary, key);
  if (v == nullptr) return fallback;
  if (const auto* t = v->As<base::Time>()) return *t;
  if (const auto* s = v->As<std::string>()) {
    // Text that does not parse gets a log line of its own, because its kind is right and only its
    // format is wrong.
    if (auto date = dateFromRFC3339(*s)) return date;
    if (!s->empty()) base::LogPrintf("expect %s as RFC3339 date in dictionary %s", key, Describe(*dictionary.get()));
    return fallback;
  }
  logWrongKind("date", key, dictionary);
  return fallback;
}

Rect KIVOQKLEncoding::rectFromDictionary(DictionaryArgument dictionary, std::string_view prefix, Rect fallback) {
  const Dictionary* d = dictionary.get();
  if (d == nullptr) return fallback;
  int64_t values[4];
  int i = 0;
  // The order must match the fields of Rect, as the values are stored by position. With the prefix
  // "window" the keys are "windowX", "windowY", "windowWidth" and "windowHeight".
  for (std::string_view suffix : {"X", "Y", "Width", "Height"}) {
    std::string key = std::string(prefix) + std::string(suffix);
    // Asks only whether the key is there. A null or a value of the wrong kind passes this test and
    // then reads as 0, without bringing in the fallback.
    if (!d->contains(key)) return fallback;
    values[i++] = integerFromDictionary(d, key, 0);
  }
  return Rect{static_cast<double>(values[0]), static_cast<double>(values[1]), static_cast<double>(values[2]),
              static_cast<double>(values[3])};
}

std::string KIVOQKLEncoding::duration(int64_t seconds, DurationWidth width) {
  UErrorCode status = U_ZERO_ERROR;
  icu::MeasureFormat format(icu::Locale::getDefault(),
                            width == DurationWidth::kNarrow ? UMEASFMT_WIDTH_NARROW : UMEASFMT_WIDTH_WIDE, status);
  // Without a usable formatter the caller still gets the bare number of seconds.
  if (U_FAILURE(status)) return std::to_string(seconds);
  // The sign goes with the largest unit shown.
  bool negative = seconds < 0;
  // Negated as unsigned, because the smallest int64_t has no positive counterpart and negating it
  // as signed would overflow.
  uint64_t rest = negative ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
  // For example, 5400 gives 1, 30 and 0, and 3661 gives 1, 1 and 1. Hours are not carried into
  // days, so 90000 gives 25 hours.
  const int64_t parts[3] = {static_cast<int64_t>(rest / 3600), static_cast<int64_t>(rest / 60 % 60),
                            static_cast<int64_t>(rest % 60)};
  icu::MeasureUnit* (*units[3])(UErrorCode&) = {icu::MeasureUnit::createHour, icu::MeasureUnit::createMinute,
                                                icu::MeasureUnit::createSecond};
  std::vector<icu::Measure> measures;
  for (int i = 0; i < 3; ++i) {
    // Zero seconds are kept only when no larger unit was, so that 0 still yields one measure.
    bool last = i == 2 && measures.empty();
    if (parts[i] == 0 && !last) continue;
    // measures is empty only for the first unit kept, so -5400 becomes -1 hour and 30 minutes.
    int64_t value = negative && measures.empty() ? -parts[i] : parts[i];
    // The create functions return a new unit, which the Measure takes over and deletes.
    measures.emplace_back(icu::Formattable(static_cast<int64_t>(value)), units[i](status), status);
  }
  icu::UnicodeString out;
  icu::FieldPosition position;
  format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), out, position, status);
  if (U_FAILURE(status)) return std::to_string(seconds);
  return utf8(out);
}

std::string KIVOQKLEncoding::string(const std::optional<std::string>& text, const base::reflect::Any& locales) {
  std::string out = text.value_or("");
  const Array* entries = locales.As<Array>();
  if (entries == nullptr) return out;
  // Entries are applied in order to the text as the earlier ones left it, so a later "find" can
  // also match inside an earlier rendering.
  for (const Any& item : *entries) {
    const Dictionary* entry = item.As<Dictionary>();
    if (entry == nullptr) continue;
    std::string find = stringFromDictionary(entry, "find", "").value_or("");
    // An empty "find" would match at every position of the text.
    if (find.empty()) {
      base::LogPrint("locale missing find");
      continue;
    }
    std::optional<std::string> rendering = render(*entry);
    // A failed or empty rendering leaves the placeholder visible in the text.
    if (!rendering || rendering->empty()) continue;
    size_t count = 0;
    // The search resumes behind the inserted rendering. If "T" is replaced by "10 T", the new "T"
    // is not matched again, which would otherwise never end.
    for (size_t at = out.find(find); at != std::string::npos; at = out.find(find, at + rendering->size())) {
      out.replace(at, find.size(), *rendering);
      ++count;
    }
    // Repeated matches are all replaced and only logged; the line shows the text after the
    // replacement.
    if (count >= 2) base::LogPrintf("locale matched multiple: %d in '%s' in '%s'", count, find, out);
  }
  return out;
}

}  // namespace local
