// Cron expressions: parsing and the search for the next matching time.
//
// An expression has five fields (minute hour day-of-month month
// day-of-week), six (a second first) or seven (a year last), or is one
// nickname ("@daily", "@reboot", ...):
//
//   auto e = cron::Parse("0 9 * * MON-FRI");
//   auto t = cron::Next(*e, now);   // the next weekday 09:00 after now
//
// Every parse error wraps exactly one of ErrInvalidInput,
// ErrUnsupportedFormat or ErrUnknownNickname, except the range error of a
// number too large for 64 bits, which is passed on as the conversion gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace cron {

extern const base::Error ErrInvalidInput;       // "invalid input"
extern const base::Error ErrUnsupportedFormat;  // "unsupported format"
extern const base::Error ErrUnknownNickname;    // "unknown nickname"

namespace detail {

// What the parser builds of a field and the search reads; not part of the
// interface (the matching steps are in cron_internal.h).

// A single value; a month or day name keeps its upper-case name in
// `original` ("JAN(1)").
struct number {
  int64_t i = 0;
  std::string original;
  std::string String() const;
};

// start < end; `original` is "*" for the range a wildcard stands for.
struct numberRange {
  number start;
  number end;
  std::string original;
  std::string String() const;
};

// "*" (and "?") while a field is being parsed; the parser turns it into the
// field's whole range.
struct wildcard {
  std::string String() const { return "*"; }
};

using value = std::variant<number, numberRange, wildcard>;

inline std::string QkTypeName(const number*) { return "cron.number"; }
inline std::string QkTypeName(const numberRange*) { return "cron.numberRange"; }
inline std::string QkTypeName(const wildcard*) { return "cron.wildcard"; }

struct field {
  int64_t minimum = 0;
  int64_t maximum = 0;
  // Day of week only: the text began with "+", so day of month and day of
  // week must both match.
  bool explicitAnd = false;
  // One entry per list element, in text order; a step gives one number per
  // step; duplicates stay.
  std::vector<value> values;
  // Bit v set: value v allowed (fields whose maximum is below 64); all 64
  // set: any value; none: the values list decides (the year).
  uint64_t bitMatch = 0;

  void resolveBits();
};

}  // namespace detail

struct Expression {
  std::optional<detail::field> second;  // absent: only second 0 matches
  std::optional<detail::field> minute;
  std::optional<detail::field> hour;
  std::optional<detail::field> dayOfMonth;
  std::optional<detail::field> month;
  std::optional<detail::field> dayOfWeek;
  std::optional<detail::field> year;  // absent: every year matches
  // "@reboot": no field is present and there is no next time.
  bool reboot = false;

  // The search step: one second, one minute or one hour.
  base::Duration minimumIncrement() const;
};

base::Result<Expression> Parse(std::string_view text);

// Check one segment of the segmented form; the text is trimmed of white
// space first. Empty error: valid.
base::Error ValidateSecond(std::string_view text);
base::Error ValidateMinute(std::string_view text);
base::Error ValidateHour(std::string_view text);
base::Error ValidateDayOfMonth(std::string_view text);
base::Error ValidateMonth(std::string_view text);
base::Error ValidateDayOfWeek(std::string_view text);
base::Error ValidateYear(std::string_view text);

// The first matching time strictly after start, read on start's own local
// clock; the zero time when nothing matches before 2199-01-01 00:00 local,
// for "@reboot" and for a zero start. An error only for a field holding a
// value no parse produces.
base::Result<base::Time> Next(const Expression& e, const base::Time& start);

}  // namespace cron
