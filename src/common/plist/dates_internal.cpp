#include "common/plist/dates_internal.h"

#include <cstdio>

#include "base/format.h"

namespace common::plist::internal {
namespace {

class Scan {
 public:
  explicit Scan(std::string_view s) : s_(s) {}
  bool Digits(size_t n, int* out) {
    if (i_ + n > s_.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    *out = v;
    return true;
  }
  bool Lit(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // An optional fraction: "." or "," and digits; the first nine count.
  bool Fraction(int* nsec) {
    *nsec = 0;
    if (i_ >= s_.size() || (s_[i_] != '.' && s_[i_] != ',')) return true;
    ++i_;
    size_t n = 0;
    int v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      if (n < 9) v = v * 10 + (s_[i_] - '0');
      ++n;
      ++i_;
    }
    if (n == 0) return false;
    for (size_t k = n; k < 9; ++k) v *= 10;
    *nsec = v;
    return true;
  }
  bool AtEnd() const { return i_ == s_.size(); }
  char PeekChar() const { return i_ < s_.size() ? s_[i_] : '\0'; }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, nsec = 0, offset = 0;
};

base::Error Bad(std::string_view s, std::string_view why) {
  return base::New(base::Sprintf("parsing time %s: %s", base::Quote(s), why));
}

base::Result<base::Time> Build(std::string_view s, const Fields& f, bool keep_zone) {
  if (f.month < 1 || f.month > 12) return std::unexpected(Bad(s, "month out of range"));
  if (f.day < 1 || f.day > DaysIn(f.month, f.year)) return std::unexpected(Bad(s, "day out of range"));
  if (f.hour > 23) return std::unexpected(Bad(s, "hour out of range"));
  if (f.min > 59) return std::unexpected(Bad(s, "minute out of range"));
  if (f.sec > 59) return std::unexpected(Bad(s, "second out of range"));
  base::Time utc = base::Date(f.year, static_cast<base::Month>(f.month), f.day, f.hour, f.min, f.sec, f.nsec,
                              base::UTC());
  utc = base::Time::FromUnix(utc.Unix() - f.offset, f.nsec, base::UTC());
  if (!keep_zone || f.offset == 0) return utc;
  return utc.In(base::FixedZone("", f.offset));
}

bool DateAndClock(Scan& sc, char sep, Fields* f) {
  return sc.Digits(4, &f->year) && sc.Lit('-') && sc.Digits(2, &f->month) && sc.Lit('-') && sc.Digits(2, &f->day) &&
         sc.Lit(sep) && sc.Digits(2, &f->hour) && sc.Lit(':') && sc.Digits(2, &f->min) && sc.Lit(':') &&
         sc.Digits(2, &f->sec) && sc.Fraction(&f->nsec);
}

}  // namespace

base::Result<base::Time> ParseRFC3339(std::string_view s) {
  Scan sc(s);
  Fields f;
  if (!DateAndClock(sc, 'T', &f)) return std::unexpected(Bad(s, "not an RFC 3339 date-time"));
  if (!sc.Lit('Z')) {
    char sign = sc.PeekChar();
    int h = 0, m = 0;
    if (!(sc.Lit('+') || sc.Lit('-')) || !sc.Digits(2, &h) || !sc.Lit(':') || !sc.Digits(2, &m)) {
      return std::unexpected(Bad(s, "not an RFC 3339 date-time"));
    }
    if (h > 23 || m > 59) return std::unexpected(Bad(s, "time zone offset out of range"));
    f.offset = (h * 3600 + m * 60) * (sign == '-' ? -1 : 1);
  }
  if (!sc.AtEnd()) return std::unexpected(Bad(s, "extra text after the date-time"));
  return Build(s, f, true);
}

base::Result<base::Time> ParseSpacedDate(std::string_view s) {
  Scan sc(s);
  Fields f;
  int h = 0, m = 0;
  if (!DateAndClock(sc, ' ', &f) || !sc.Lit(' ')) return std::unexpected(Bad(s, "not a date-time"));
  char sign = sc.PeekChar();
  if (!(sc.Lit('+') || sc.Lit('-')) || !sc.Digits(2, &h) || !sc.Digits(2, &m) || !sc.AtEnd()) {
    return std::unexpected(Bad(s, "not a date-time"));
  }
  if (h > 23 || m > 59) return std::unexpected(Bad(s, "time zone offset out of range"));
  f.offset = (h * 3600 + m * 60) * (sign == '-' ? -1 : 1);
  return Build(s, f, false);
}

std::string FormatUTC(const base::Time& t, bool rfc3339) {
  base::Time u = t.UTC();
  char buf[64];
  std::snprintf(buf, sizeof buf, rfc3339 ? "%04d-%02d-%02dT%02d:%02d:%02dZ" : "%04d-%02d-%02d %02d:%02d:%02d +0000",
                u.Year(), static_cast<int>(u.Month()), u.Day(), u.Hour(), u.Minute(), u.Second());
  return buf;
}

}  // namespace common::plist::internal
