// Formatting and parsing with reference layouts.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.h"
#include "base/time_error.h"
#include "base/time_internal.h"
#include "base/time_rfc3339.h"

namespace base {

using detail::CivilFromDays;
using detail::DaysFromCivil;
using detail::DaysIn;
using detail::IsLeap;
using detail::LookupAbbrev;
using detail::LookupZone;
using detail::ZoneAt;
using detail::kSecondsPerDay;

namespace {

// Each code fits in one int. The low 16 bits, which kMask keeps, name the layout element, bits 16
// to 27 hold the digit count of a fraction and bit 28 marks a comma separator. Only the two
// fraction codes use the upper bits, so other codes can be compared without the mask.
enum Std : int {
  kNone = 0,
  kNeedDate = 1 << 8,
  kNeedClock = 2 << 8,
  kArgShift = 16,
  kSeparatorShift = 28,
  kMask = (1 << kArgShift) - 1,

  // The names after this one count up from it and carry the same added flag, so kMonth is 258.
  // Code must compare against the names and not against the small numbers written here.
  kLongMonth = 1 + kNeedDate,  // "January"
  kMonth,                      // "Jan"
  kNumMonth,                   // "1"
  kZeroMonth,                  // "01"
  kLongWeekDay,                // "Monday"
  kWeekDay,                    // "Mon"
  kDay,                        // "2"
  kUnderDay,                   // "_2"
  kZeroDay,                    // "02"
  kUnderYearDay,               // "__2"
  kZeroYearDay,                // "002"
  kHour = 12 + kNeedClock,     // "15"
  kHour12,                     // "3"
  kZeroHour12,                 // "03"
  kMinute,                     // "4"
  kZeroMinute,                 // "04"
  kSecond,                     // "5"
  kZeroSecond,                 // "05"
  kLongYear = 19 + kNeedDate,  // "2006"
  kYear,                       // "06"
  kPM = 21 + kNeedClock,       // "PM"
  kLowerPM,                    // "pm"
  kTZ = 23,                    // "MST"
  kISO8601TZ,                  // "Z0700"
  kISO8601SecondsTZ,           // "Z070000"
  kISO8601ShortTZ,             // "Z07"
  kISO8601ColonTZ,             // "Z07:00"
  kISO8601ColonSecondsTZ,      // "Z07:00:00"
  kNumTZ,                      // "-0700"
  kNumSecondsTz,               // "-070000"
  kNumShortTZ,                 // "-07"
  kNumColonTZ,                 // "-07:00"
  kNumColonSecondsTZ,          // "-07:00:00"
  kFracSecond0,                // ".0", ".00", ...: trailing zeros kept
  kFracSecond9,                // ".9", ".99", ...: trailing zeros dropped
};

// Indexed by the second digit of "01" to "06" minus one, so the order is part of the meaning: "04"
// takes entry 3, kZeroMinute.
constexpr int kStd0x[] = {kZeroMonth, kZeroDay, kZeroHour12, kZeroMinute, kZeroSecond, kYear};

// Sunday must stay first, since Time::Format computes its weekday index with Sunday as 0.
constexpr const char* kLongDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};

// An index past the end counts as no digit, so callers can look ahead without testing the length
// first.
bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

bool StartsWithLowerCase(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }

// Packs a fraction element into one code. ".000" gives kFracSecond0 with 3 in the count bits, and
// ",000" sets the separator bit as well. DigitsLen and Separator take these apart again.
int FracSecond(int code, size_t n, char c) {
  int std = code | static_cast<int>((n & 0xfff) << kArgShift);
  if (c != '.') std |= 1 << kSeparatorShift;
  return std;
}

// The mask drops the separator bit, which lies just above the twelve count bits.
int DigitsLen(int std) { return (std >> kArgShift) & 0xfff; }

char Separator(int std) { return (std >> kSeparatorShift) == 0 ? '.' : ','; }

// One step through a layout: the literal text before an element, the element's code and the rest
// still to be read. Both views point into the caller's layout, so that text must outlive the
// chunk.
struct Chunk {
  std::string_view prefix;
  int std = kNone;
  std::string_view suffix;
};

// Splits layout at its first reference element.
Chunk NextChunk(std::string_view layout) {
  // substr shortens at the end of the text, so a form that runs past the layout's end compares
  // unequal and needs no length test.
  auto at = [&](size_t i, std::string_view s) { return layout.substr(i, s.size()) == s; };
  auto cut = [&](size_t i, int std, size_t len) { return Chunk{layout.substr(0, i), std, layout.substr(i + len)}; };
  for (size_t i = 0; i < layout.size(); i++) {
    switch (layout[i]) {
      case 'J':
        if (at(i, "Jan")) {
          if (at(i, "January")) return cut(i, kLongMonth, 7);
          // "Jan" followed by a lower-case letter, as in "Janet", is ordinary text and not a
          // month. The "Mon" case applies the same test, so "Month" stays literal.
          if (!StartsWithLowerCase(layout.substr(i + 3))) return cut(i, kMonth, 3);
        }
        break;
      case 'M':
        if (at(i, "Mon")) {
          if (at(i, "Monday")) return cut(i, kLongWeekDay, 6);
          if (!StartsWithLowerCase(layout.substr(i + 3))) return cut(i, kWeekDay, 3);
        }
        if (at(i, "MST")) return cut(i, kTZ, 3);
        break;
      case '0':
        // Only "01" to "06" are elements here. Any other zero falls through as literal text, apart
        // from "002", the day of the year.
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          return cut(i, kStd0x[layout[i + 1] - '1'], 2);
        }
        if (at(i, "002")) return cut(i, kZeroYearDay, 3);
        break;
      case '1':
        // The longer form has to be tried first, or "15" would be read as a month "1" followed by
        // a second "5". The same holds for "2006" before "2" below.
        if (at(i, "15")) return cut(i, kHour, 2);
        return cut(i, kNumMonth, 1);
      case '2':
        if (at(i, "2006")) return cut(i, kLongYear, 4);
        return cut(i, kDay, 1);
      case '_':
        if (at(i, "_2")) {
          // "_2006" is a literal "_" and then the year.
          if (at(i + 1, "2006")) return Chunk{layout.substr(0, i + 1), kLongYear, layout.substr(i + 5)};
          return cut(i, kUnderDay, 2);
        }
        if (at(i, "__2")) return cut(i, kUnderYearDay, 3);
        break;
      case '3':
        return cut(i, kHour12, 1);
      case '4':
        return cut(i, kMinute, 1);
      case '5':
        return cut(i, kSecond, 1);
      case 'P':
        if (at(i, "PM")) return cut(i, kPM, 2);
        break;
      case 'p':
        if (at(i, "pm")) return cut(i, kLowerPM, 2);
        break;
      case '-':
      case 'Z': {
        // The numeric zone forms; the "Z" ones write Z for UTC.
        struct ZoneForm {
          std::string_view tail;
          int numeric, iso;
        };
        // The first match wins, so a longer tail must stand before the shorter one it begins with:
        // "070000" before "0700", "07:00:00" before "07:00", and "07" last.
        static constexpr ZoneForm kForms[] = {{"070000", kNumSecondsTz, kISO8601SecondsTZ},
                                              {"07:00:00", kNumColonSecondsTZ, kISO8601ColonSecondsTZ},
                                              {"0700", kNumTZ, kISO8601TZ},
                                              {"07:00", kNumColonTZ, kISO8601ColonTZ},
                                              {"07", kNumShortTZ, kISO8601ShortTZ}};
        for (const ZoneForm& f : kForms) {
          if (at(i + 1, f.tail)) return cut(i, layout[i] == 'Z' ? f.iso : f.numeric, 1 + f.tail.size());
        }
        break;
      }
      case '.':
      case ',':
        // In "15.04" the run of zeros after the dot is followed by the digit 4, so the dot stays
        // literal and "04" is found as the minute on the next steps. In "05.000" the run ends the
        // text and becomes a three-digit fraction.
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) j++;
          // Only a run of digits that ends here is a fraction.
          if (!IsDigit(layout, j)) {
            int code = ch == '9' ? kFracSecond9 : kFracSecond0;
            return Chunk{layout.substr(0, i), FracSecond(code, j - (i + 1), layout[i]), layout.substr(j)};
          }
        }
        break;
      default:
        break;
    }
  }
  // No element is left, so the whole text is the prefix. The kNone code is what ends the loops in
  // Time::Format and ParseImpl.
  return Chunk{layout, kNone, {}};
}

// Writes x in decimal, padded with zeros to width digits. The sign is not counted in the width, so
// -5 with width 2 gives "-05", and width 0 means no padding.
void AppendInt(std::string& b, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    b += '-';
    // Negating as unsigned also works for the smallest int64_t, whose positive value does not fit
    // the signed type.
    u = -u;
  }
  char buf[24];
  size_t i = sizeof buf;
  while (u >= 10) {
    buf[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  buf[--i] = static_cast<char>('0' + u);
  for (int w = static_cast<int>(sizeof buf - i); w < width; w++) b += '0';
  b.append(buf + i, sizeof buf - i);
}

// Writes the separator and the first n digits, cut off and not rounded. 120000000 ns gives ".120"
// for ".000" and ".12" for ".999"; with the trimming form a zero fraction writes nothing, not even
// the separator.
void AppendNano(std::string& b, int nanosec, int std) {
  int n = DigitsLen(std);
  bool trim = (std & kMask) == kFracSecond9;
  char buf[9];
  // All nine digits are filled from the right, so leading zeros are kept: 5000 ns becomes
  // "000005000".
  for (int i = 8; i >= 0; i--) {
    buf[i] = static_cast<char>('0' + nanosec % 10);
    nanosec /= 10;
  }
  // Nanoseconds have nine digits, so a layout that asks for more gets nine. Without the cap the
  // append would read past buf.
  if (n > 9) n = 9;
  if (trim) {
    while (n > 0 && buf[n - 1] == '0') n--;
    if (n == 0) return;
  }
  b += Separator(std);
  b.append(buf, static_cast<size_t>(n));
}

bool IsISOZone(int std) {
  return std == kISO8601TZ || std == kISO8601ColonTZ || std == kISO8601SecondsTZ || std == kISO8601ShortTZ ||
         std == kISO8601ColonSecondsTZ;
}

}  // namespace

// Turns the instant into local calendar fields once, then walks the layout with NextChunk, copying
// literal text and writing each element from those fields.
std::string Time::Format(std::string_view layout) const {
  ZoneAt zone = LookupZone(loc_, sec_);
  int64_t local = sec_ + zone.offset;
  // Rounds down also before day 0, where plain division would round towards zero. For local -1
  // this gives day -1, and the next line then yields second 86399 of that day instead of a
  // negative one.
  int64_t days = local >= 0 ? local / kSecondsPerDay : -((-local + kSecondsPerDay - 1) / kSecondsPerDay);
  int64_t secs_of_day = local - days * kSecondsPerDay;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  // Counts from 1, so January 1 is day 1, which is also how ParseImpl reads it.
  int yday = static_cast<int>(days - DaysFromCivil(year, 1, 1)) + 1;
  int hour = static_cast<int>(secs_of_day / 3600), min = static_cast<int>(secs_of_day % 3600 / 60),
      sec = static_cast<int>(secs_of_day % 60);
  // Day 0 is a Thursday, index 4 in the name tables. Adding 7 keeps the sum positive for earlier
  // days: day -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
  int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);

  std::string b;
  b.reserve(layout.size() + 10);
  while (!layout.empty()) {
    Chunk c = NextChunk(layout);
    b += c.prefix;
    // Must come after the prefix is written, because the final chunk carries the remaining literal
    // text along with kNone.
    if (c.std == kNone) break;
    layout = c.suffix;
    int std = c.std;
    // Masked because a fraction code also carries its digit count and separator, which would keep
    // it from matching any case.
    switch (std & kMask) {
      case kYear:
        // The sign is dropped first, since % keeps it in C++ and the result would otherwise be
        // written with a minus.
        AppendInt(b, (year < 0 ? -year : year) % 100, 2);
        break;
      case kLongYear:
        // Four is a minimum: year 33 is written "0033", while a year of five digits is written in
        // full.
        AppendInt(b, year, 4);
        break;
      case kMonth:
        b += kShortMonthNames[month - 1];
        break;
      case kLongMonth:
        b += kLongMonthNames[month - 1];
        break;
      case kNumMonth:
        AppendInt(b, month, 0);
        break;
      case kZeroMonth:
        AppendInt(b, month, 2);
        break;
      case kWeekDay:
        b += kShortDayNames[weekday];
        break;
      case kLongWeekDay:
        b += kLongDayNames[weekday];
        break;
      case kDay:
        AppendInt(b, day, 0);
        break;
      case kUnderDay:
        if (day < 10) b += ' ';
        AppendInt(b, day, 0);
        break;
      case kZeroDay:
        AppendInt(b, day, 2);
        break;
      case kUnderYearDay:
        // Pads with spaces to three columns, so day 7 becomes two spaces and "7".
        if (yday < 100) {
          b += ' ';
          if (yday < 10) b += ' ';
        }
        AppendInt(b, yday, 0);
        break;
      case kZeroYearDay:
        AppendInt(b, yday, 3);
        break;
      case kHour:
        AppendInt(b, hour, 2);
        break;
      case kHour12:
      case kZeroHour12: {
        int hr = hour % 12;
        if (hr == 0) hr = 12;  // noon is 12PM, midnight 12AM
        AppendInt(b, hr, (std & kMask) == kZeroHour12 ? 2 : 0);
        break;
      }
      case kMinute:
        AppendInt(b, min, 0);
        break;
      case kZeroMinute:
        AppendInt(b, min, 2);
        break;
      case kSecond:
        AppendInt(b, sec, 0);
        break;
      case kZeroSecond:
        AppendInt(b, sec, 2);
        break;
      case kPM:
        b += hour >= 12 ? "PM" : "AM";
        break;
      case kLowerPM:
        b += hour >= 12 ? "pm" : "am";
        break;
      case kISO8601TZ:
      case kISO8601ColonTZ:
      case kISO8601SecondsTZ:
      case kISO8601ShortTZ:
      case kISO8601ColonSecondsTZ:
      case kNumTZ:
      case kNumColonTZ:
      case kNumSecondsTz:
      case kNumShortTZ:
      case kNumColonSecondsTZ: {
        // The "Z" forms write Z for UTC.
        if (zone.offset == 0 && IsISOZone(std)) {
          b += 'Z';
          break;
        }
        int minutes = zone.offset / 60;
        int abs_offset = zone.offset;
        if (minutes < 0) {
          b += '-';
          minutes = -minutes;
          abs_offset = -abs_offset;
        } else {
          b += '+';
        }
        // An offset of -19800 seconds has become 330 minutes with the minus already written, so
        // this gives "05" and the minutes below "30".
        AppendInt(b, minutes / 60, 2);
        if (std == kISO8601ColonTZ || std == kNumColonTZ || std == kISO8601ColonSecondsTZ || std == kNumColonSecondsTZ) {
          b += ':';
        }
        // The short forms write the hour alone, so an offset of five and a half hours comes out as
        // "+05" and does not read back as the same offset.
        if (std != kNumShortTZ && std != kISO8601ShortTZ) AppendInt(b, minutes % 60, 2);
        if (std == kISO8601SecondsTZ || std == kNumSecondsTz || std == kNumColonSecondsTZ || std == kISO8601ColonSecondsTZ) {
          if (std == kNumColonSecondsTZ || std == kISO8601ColonSecondsTZ) b += ':';
          AppendInt(b, abs_offset % 60, 2);
        }
        break;
      }
      case kTZ: {
        if (!zone.abbrev.empty()) {
          b += zone.abbrev;
          break;
        }
        // No name known: write the offset as -0700.
        int minutes = zone.offset / 60;
        if (minutes < 0) {
          b += '-';
          minutes = -minutes;
        } else {
          b += '+';
        }
        AppendInt(b, minutes / 60, 2);
        AppendInt(b, minutes % 60, 2);
        break;
      }
      case kFracSecond0:
      case kFracSecond9:
        // Takes the unmasked code, since AppendNano needs the digit count and separator in its
        // upper bits.
        AppendNano(b, nsec_, std);
        break;
    }
  }
  return b;
}

// Writes the text straight into buf with no terminating zero and returns its length. The longest
// result is 35 bytes: 19 for date and time, 10 for the fraction and 6 for the offset. It returns
// 0, with buf untouched, when the year or the offset does not fit the fixed columns, and the
// caller then has to use Format.
size_t FormatRFC3339Nano(const Time& t, char* buf) {
  const int64_t unix_sec = t.Unix();
  const int offset = LookupZone(t.Location(), unix_sec).offset;
  const int64_t local = unix_sec + offset;
  // Division rounded down, as in Time::Format, so that times before day 0 get the right date.
  int64_t days = local >= 0 ? local / kSecondsPerDay : -((-local + kSecondsPerDay - 1) / kSecondsPerDay);
  const int64_t secs_of_day = local - days * kSecondsPerDay;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  // An offset of 100 hours or more (no zone's) is Format's to write.
  if (year < 0 || year > 9999 || offset <= -100 * 3600 || offset >= 100 * 3600) return 0;
  // Writes exactly two digits, so v must be below 100. The range test on year and offset above
  // ensures this for the century and the offset hours.
  auto two = [](char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  const auto y = static_cast<unsigned>(year);
  two(buf, y / 100);
  two(buf + 2, y % 100);
  buf[4] = '-';
  two(buf + 5, month);
  buf[7] = '-';
  two(buf + 8, day);
  buf[10] = 'T';
  two(buf + 11, static_cast<unsigned>(secs_of_day / 3600));
  buf[13] = ':';
  two(buf + 14, static_cast<unsigned>(secs_of_day % 3600 / 60));
  buf[16] = ':';
  two(buf + 17, static_cast<unsigned>(secs_of_day % 60));
  size_t n = 19;
  // The fraction without its trailing zeros, none when it is zero.
  if (int nsec = t.Nanosecond(); nsec != 0) {
    char digits[9];
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + nsec % 10);
      nsec /= 10;
    }
    // Needs no lower bound, because a nonzero nsec has at least one nonzero digit to stop at.
    // 250000000 keeps two digits and is written ".25".
    size_t kept = 9;
    while (digits[kept - 1] == '0') --kept;
    buf[n++] = '.';
    for (size_t i = 0; i < kept; ++i) buf[n++] = digits[i];
  }
  if (offset == 0) {
    buf[n++] = 'Z';
    return n;
  }
  int minutes = offset / 60;
  buf[n++] = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  two(buf + n, static_cast<unsigned>(minutes / 60));
  n += 2;
  buf[n++] = ':';
  two(buf + n, static_cast<unsigned>(minutes % 60));
  return n + 2;
}

// Gives the wall time, followed by the monotonic reading when the time has one, as signed seconds
// with nine decimals. A reading of 1500000000 ns adds " m=+1.500000000".
std::string Time::String() const {
  std::string s = Format("2006-01-02 15:04:05.999999999 -0700 MST");
  if (has_mono_) {
    uint64_t m2 = static_cast<uint64_t>(mono_);
    char sign = '+';
    if (mono_ < 0) {
      sign = '-';
      // Done on the unsigned copy so that the smallest int64_t can be negated too.
      m2 = -m2;
    }
    // Splits the reading into billions of seconds (m0), seconds below a billion (m1) and
    // nanoseconds (m2).
    uint64_t m1 = m2 / 1000000000;
    m2 %= 1000000000;
    uint64_t m0 = m1 / 1000000000;
    m1 %= 1000000000;
    s += " m=";
    s += sign;
    int wid = 0;
    if (m0 != 0) {
      AppendInt(s, static_cast<int64_t>(m0), 0);
      // Once m0 is written, m1 must fill nine digits, or its leading zeros would be lost and the
      // number would shrink.
      wid = 9;
    }
    AppendInt(s, static_cast<int64_t>(m1), wid);
    s += '.';
    AppendInt(s, static_cast<int64_t>(m2), 9);
  }
  return s;
}

// ---------------------------------------------------------------- parsing

namespace {

// The quoting of parse errors: printable ASCII as is (with \" and \\),
// everything else as \x escapes of its bytes.
std::string QuoteForError(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // The bytes must be unsigned here, since a negative char would pass the wrong test and give a
  // negative index into kHex.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Copies every piece into strings, because the views point into texts of the caller that may be
// gone when the error is read. An empty message selects the "cannot parse" wording in
// TimeParseError::Message.
Error ParseError(std::string_view layout, std::string_view value, std::string_view layout_elem,
                 std::string_view value_elem, std::string_view message) {
  return MakeError<TimeParseError>(std::string(layout), std::string(value), std::string(layout_elem),
                                   std::string(value_elem), std::string(message));
}

}  // namespace

std::string TimeParseError::Message() const {
  if (message.empty()) {
    return "parsing time " + QuoteForError(value) + " as " + QuoteForError(layout) + ": cannot parse " +
           QuoteForError(value_elem) + " as " + QuoteForError(layout_elem);
  }
  // The message brings its own leading ": ", so a month of 13 reads `parsing time "2024-13-01":
  // month out of range`.
  return "parsing time " + QuoteForError(value) + message;
}

namespace {

// Compares a with the start of b, ignoring the case of ASCII letters. b must be at least as long
// as a, as only a's length bounds the loop.
bool Match(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char c1 = a[i], c2 = b[i];
    if (c1 != c2) {
      c1 |= 'a' - 'A';
      c2 |= 'a' - 'A';
      // Setting the case bit also makes some other characters equal, such as '@' and '`', so the
      // result must be a letter as well.
      if (c1 != c2 || c1 < 'a' || c1 > 'z') return false;
    }
  }
  return true;
}

// Finds the first table name that value starts with, in any letter case, and removes it from
// value. The index counts from 0; without a match both value and index stay as they were.
template <size_t N>
bool Lookup(const char* const (&tab)[N], std::string_view& value, int& index) {
  for (size_t i = 0; i < N; i++) {
    std::string_view v = tab[i];
    if (value.size() >= v.size() && Match(value.substr(0, v.size()), v)) {
      value.remove_prefix(v.size());
      index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

// One or two digits (fixed: exactly two).
bool GetNum(std::string_view& s, bool fixed, int& out) {
  if (!IsDigit(s, 0)) return false;
  // A single digit counts only when fixed is false. Otherwise a second digit is always taken, so
  // "12" is never read as 1 with a 2 left over.
  if (!IsDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// Reads one to three digits, or exactly three when fixed. On failure neither s nor out has
// changed.
bool GetNum3(std::string_view& s, bool fixed, int& out) {
  int n = 0;
  size_t i = 0;
  for (; i < 3 && IsDigit(s, i); i++) n = n * 10 + (s[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  s.remove_prefix(i);
  return true;
}

void CutSpace(std::string_view& s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
}

// Removes prefix from value; a run of spaces matches a run of spaces.
bool Skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // At least one space is needed where the layout has one, unless the value has ended:
      // trailing spaces in a layout match the end of the text.
      if (!value.empty() && value[0] != ' ') return false;
      CutSpace(prefix);
      CutSpace(value);
      continue;
    }
    // A space in the value that the layout lacks fails here. What was matched so far is already
    // gone from value, so the caller's error quotes only the part that did not match.
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// The leading digits of s as a number; false on overflow.
bool LeadingInt(std::string_view s, uint64_t& x, std::string_view& rem) {
  // Without any leading digit the result is still true, with x 0 and rem equal to s. A caller that
  // needs a digit must look at rem, as ParseSignedOffset does.
  x = 0;
  size_t i = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    // Tested before multiplying, so that x * 10 cannot wrap round. The second test, after the
    // digit is added, holds the result to at most 2^63.
    if (x > (uint64_t{1} << 63) / 10) return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
    if (x > uint64_t{1} << 63) return false;
  }
  rem = s.substr(i);
  return true;
}

// Reads an optional sign and digits that must reach the end of s. The callers here pass at most
// nine digits or an hour up to 23, so the value fits an int.
bool Atoi(std::string_view s, int& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t q;
  std::string_view rem;
  if (!LeadingInt(s, q, rem) || !rem.empty()) return false;
  out = static_cast<int>(q);
  if (neg) out = -out;
  return true;
}

bool CommaOrPeriod(char b) { return b == '.' || b == ','; }

// A fraction of nbytes bytes (separator included) as nanoseconds.
bool ParseNanoseconds(std::string_view value, size_t nbytes, int& ns, std::string& range_err) {
  // The value must not be empty; the callers check its length first.
  if (!CommaOrPeriod(value[0])) return false;
  // Digits past the ninth are dropped without rounding. The caller still removes all the bytes it
  // counted.
  if (nbytes > 10) {
    value = value.substr(0, 10);
    nbytes = 10;
  }
  if (!Atoi(value.substr(1, nbytes - 1), ns)) return false;
  // A sign among the digits, as in ".-5", gets through Atoi as a negative number and is reported
  // as out of range. True is returned because range_err carries the failure.
  if (ns < 0) {
    range_err = "fractional second";
    return true;
  }
  // Scales by the digits that are absent: ".5" has nbytes 2, so 5 is multiplied by ten eight times
  // and becomes 500000000.
  for (size_t i = 0; i < 10 - nbytes; i++) ns *= 10;
  return true;
}

// A signed hour offset of -23..+23 ("+03"); its length, or 0.
size_t ParseSignedOffset(std::string_view value) {
  // The value must hold at least one character; ParseGMT and ParseTimeZone see to that.
  char sign = value[0];
  if (sign != '-' && sign != '+') return 0;
  uint64_t x;
  std::string_view rem;
  // A rest as long as everything after the sign means that no digit followed it.
  if (!LeadingInt(value.substr(1), x, rem) || rem.size() == value.size() - 1) return 0;
  if (x > 23) return 0;
  return value.size() - rem.size();
}

// The value must begin with "GMT". "GMT+3" gives 5, while "GMT+24" gives 3 and leaves "+24" for
// the layout to match.
size_t ParseGMT(std::string_view value) {
  value.remove_prefix(3);
  if (value.empty()) return 3;
  return 3 + ParseSignedOffset(value);
}

// The length of a zone abbreviation at the start of value, or 0.
size_t ParseTimeZone(std::string_view value) {
  if (value.size() < 3) return 0;
  // These names contain lower-case letters, so the count of capitals below would stop too early
  // and refuse them.
  if (value.size() >= 4 && (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST")) return 4;
  if (value.substr(0, 3) == "GMT") return ParseGMT(value);
  if (value[0] == '+' || value[0] == '-') return ParseSignedOffset(value);
  size_t upper = 0;
  // Counts up to six, one more than the longest accepted name, so that a longer run of capitals is
  // refused and not cut to five.
  for (; upper < 6; upper++) {
    if (upper >= value.size()) break;
    char c = value[upper];
    if (c < 'A' || c > 'Z') break;
  }
  switch (upper) {
    case 5:
      return value[4] == 'T' ? 5 : 0;
    case 4:
      // Four letters must end in T, as "CEST" does, with "WITA" as the one exception. Three
      // capitals are taken whatever they are.
      return (value[3] == 'T' || value.substr(0, 4) == "WITA") ? 4 : 0;
    case 3:
      return 3;
    default:
      return 0;
  }
}

// Entry m is the number of days before month m + 1 in a year without a leap day. The last entry,
// 365, is needed when the day-of-year search tests December.
constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Reads value against the layout piece by piece, collecting fields, and only then builds the time,
// as elements may come in any order and depend on each other. The zone is settled at the end: UTC
// named outright, then a numeric offset, then an abbreviation, then default_loc.
Result<Time> ParseImpl(std::string_view layout, std::string_view value, const Location& default_loc,
                       const Location& local) {
  // layout and value shrink as they are read, so the full texts are kept for the error messages.
  const std::string_view alayout = layout, avalue = value;
  std::string range_err;
  bool am_set = false, pm_set = false;

  // -1 marks a month, day or day of the year that the layout did not give, which 0 could not do
  // because the value may contain a 0.
  int year = 0, month = -1, day = -1, yday = -1, hour = 0, min = 0, sec = 0, nsec = 0;
  std::optional<Location> z;
  int zone_offset = -1;
  bool have_offset = false;
  std::string zone_name;

  for (;;) {
    Chunk c = NextChunk(layout);
    // The element as the layout spells it, cut out between prefix and suffix, for quoting in
    // errors.
    std::string_view stdstr = layout.substr(c.prefix.size(), layout.size() - c.prefix.size() - c.suffix.size());
    if (!Skip(value, c.prefix)) return std::unexpected(ParseError(alayout, avalue, c.prefix, value, ""));
    if (c.std == kNone) {
      if (!value.empty()) {
        return std::unexpected(ParseError(alayout, avalue, "", value, ": extra text: " + QuoteForError(value)));
      }
      break;
    }
    // Moved on before the element is read, because the seconds case looks ahead at the next
    // element through layout.
    layout = c.suffix;
    bool ok = true;
    int std = c.std;
    switch (std & kMask) {
      case kYear: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        if (Atoi(value.substr(0, 2), year)) {
          value.remove_prefix(2);
          // Two digits cover 1969 to 2068: "69" gives 1969 and "68" gives 2068.
          year += year >= 69 ? 1900 : 2000;
        } else {
          ok = false;
        }
        break;
      }
      case kLongYear:
        if (value.size() < 4 || !IsDigit(value, 0)) {
          ok = false;
          break;
        }
        ok = Atoi(value.substr(0, 4), year);
        value.remove_prefix(4);
        break;
      case kMonth:
        ok = Lookup(kShortMonthNames, value, month);
        // Lookup counts from 0 and months from 1.
        month++;
        break;
      case kLongMonth:
        ok = Lookup(kLongMonthNames, value, month);
        month++;
        break;
      case kNumMonth:
      case kZeroMonth:
        ok = GetNum(value, std == kZeroMonth, month);
        if (ok && (month <= 0 || month > 12)) range_err = "month";
        break;
      case kWeekDay: {
        // The weekday has to be a valid name but is not compared with the date.
        int ignored;
        ok = Lookup(kShortDayNames, value, ignored);
        break;
      }
      case kLongWeekDay: {
        int ignored;
        ok = Lookup(kLongDayNames, value, ignored);
        break;
      }
      case kDay:
      case kUnderDay:
      case kZeroDay:
        if (std == kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = GetNum(value, std == kZeroDay, day);
        // Any one- or two-digit day; checked against the month below.
        break;
      case kUnderYearDay:
      case kZeroYearDay:
        for (int i = 0; i < 2; i++) {
          if (std == kUnderYearDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        }
        ok = GetNum3(value, std == kZeroYearDay, yday);
        break;
      case kHour:
        ok = GetNum(value, false, hour);
        // GetNum can return up to 99, so the limit is tested here. If it failed, hour keeps its
        // earlier value and the error comes from ok.
        if (hour < 0 || hour >= 24) range_err = "hour";
        break;
      case kHour12:
      case kZeroHour12:
        ok = GetNum(value, std == kZeroHour12, hour);
        if (hour < 0 || hour > 12) range_err = "hour";
        break;
      case kMinute:
      case kZeroMinute:
        ok = GetNum(value, std == kZeroMinute, min);
        if (min < 0 || min >= 60) range_err = "minute";
        break;
      case kSecond:
      case kZeroSecond: {
        ok = GetNum(value, std == kZeroSecond, sec);
        if (sec < 0 || sec >= 60) {
          range_err = "second";
          break;
        }
        // A fraction in the value that the layout does not name.
        if (value.size() >= 2 && CommaOrPeriod(value[0]) && IsDigit(value, 1)) {
          int next = NextChunk(layout).std & kMask;
          if (next == kFracSecond0 || next == kFracSecond9) break;
          size_t n = 2;
          while (n < value.size() && IsDigit(value, n)) n++;
          ok = ParseNanoseconds(value, n, nsec, range_err);
          value.remove_prefix(n);
        }
        break;
      }
      case kPM:
      case kLowerPM: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        // The letters must have the case of the layout. Only a flag is set here, since the hour
        // may come later in the text.
        std::string_view p = value.substr(0, 2);
        value.remove_prefix(2);
        bool upper = (std & kMask) == kPM;
        if (p == (upper ? "PM" : "pm")) {
          pm_set = true;
        } else if (p == (upper ? "AM" : "am")) {
          am_set = true;
        } else {
          ok = false;
        }
        break;
      }
      case kISO8601TZ:
      case kISO8601ColonTZ:
      case kISO8601SecondsTZ:
      case kISO8601ShortTZ:
      case kISO8601ColonSecondsTZ:
      case kNumTZ:
      case kNumShortTZ:
      case kNumColonTZ:
      case kNumSecondsTz:
      case kNumColonSecondsTZ: {
        if ((std == kISO8601TZ || std == kISO8601ShortTZ || std == kISO8601ColonTZ) && !value.empty() &&
            value[0] == 'Z') {
          value.remove_prefix(1);
          // Sets the zone outright; z takes precedence over an offset or a name when the time is
          // built.
          z = UTC();
          break;
        }
        // Each branch below cuts the pieces at fixed positions after checking the length. ss stays
        // "00" for the forms that have no seconds.
        std::string_view sign, hh, mm, ss = "00";
        if (std == kISO8601ColonTZ || std == kNumColonTZ) {
          if (value.size() < 6 || value[3] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          value.remove_prefix(6);
        } else if (std == kNumShortTZ || std == kISO8601ShortTZ) {
          if (value.size() < 3) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = "00";
          value.remove_prefix(3);
        } else if (std == kISO8601ColonSecondsTZ || std == kNumColonSecondsTZ) {
          if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2), ss = value.substr(7, 2);
          value.remove_prefix(9);
        } else if (std == kISO8601SecondsTZ || std == kNumSecondsTz) {
          if (value.size() < 7) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2), ss = value.substr(5, 2);
          value.remove_prefix(7);
        } else {
          if (value.size() < 5) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          value.remove_prefix(5);
        }
        int h = 0, m = 0, s = 0;
        ok = Atoi(hh, h) && Atoi(mm, m) && Atoi(ss, s);
        // An offset is read only where it formats back as the same text:
        // "+99:96" would write as "+100:36", which no layout reads. Hours
        // of 24 stay, as offsets of a whole day are written.
        if (ok && h > 24) {
          range_err = "time zone offset hour";
        } else if (ok && m > 59) {
          range_err = "time zone offset minute";
        }
        // For "-05:30" this is (5 * 60 + 30) * 60 = 19800, which the sign then turns into -19800.
        // The leading character is checked only there, and anything but a plus or minus fails.
        zone_offset = (h * 60 + m) * 60 + s;
        have_offset = true;
        if (sign[0] == '-') {
          zone_offset = -zone_offset;
        } else if (sign[0] != '+') {
          ok = false;
        }
        break;
      }
      case kTZ: {
        if (value.size() >= 3 && value.substr(0, 3) == "UTC") {
          z = UTC();
          value.remove_prefix(3);
          break;
        }
        size_t n = ParseTimeZone(value);
        if (n == 0) {
          ok = false;
          break;
        }
        // Only the name is kept for now, because finding its offset needs the complete date.
        zone_name = std::string(value.substr(0, n));
        value.remove_prefix(n);
        break;
      }
      case kFracSecond0: {
        // Exactly as many digits as the layout has.
        size_t ndigit = 1 + static_cast<size_t>(DigitsLen(std));
        if (value.size() < ndigit) {
          ok = false;
          break;
        }
        ok = ParseNanoseconds(value, ndigit, nsec, range_err);
        value.remove_prefix(ndigit);
        break;
      }
      case kFracSecond9: {
        // The fraction is optional for this form, so its absence leaves ok true and nsec as it
        // was.
        if (value.size() < 2 || !CommaOrPeriod(value[0]) || value[1] < '0' || value[1] > '9') break;  // omitted
        // Up to nine digits are taken however many nines the layout has. A tenth stays in value
        // and has to match what follows.
        size_t i = 0;
        while (i < 9 && i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '9') i++;
        ok = ParseNanoseconds(value, 1 + i, nsec, range_err);
        value.remove_prefix(1 + i);
        break;
      }
    }
    // Tested before ok, so that a field outside its range gets the more exact message.
    if (!range_err.empty()) {
      return std::unexpected(ParseError(alayout, avalue, stdstr, value, ": " + range_err + " out of range"));
    }
    if (!ok) return std::unexpected(ParseError(alayout, avalue, stdstr, value, ""));
  }
  // 3 PM becomes 15 and 12 PM stays 12, while 12 AM becomes 0. This waits until the loop is over
  // because the mark and the hour may come in either order.
  if (pm_set && hour < 12) {
    hour += 12;
  } else if (am_set && hour == 12) {
    hour = 0;
  }

  if (yday >= 0) {
    int d = 0, m = 0;
    // The table has no leap day, so day 60 of a leap year is set to February 29 directly and later
    // days move back by one. Day 61 of 2024 becomes 60, which gives March 1.
    if (IsLeap(year)) {
      if (yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (yday > 31 + 29) {
        yday--;
      }
    }
    if (yday < 1 || yday > 365) return std::unexpected(ParseError(alayout, avalue, "", value, ": day-of-year out of range"));
    if (m == 0) {
      // Dividing by 31 gives the right month or the one before it, and the next line corrects
      // that. Day 60 gives m = 2; 59 days precede March, which is fewer than 60, so m becomes 3
      // and d is 1.
      m = (yday - 1) / 31 + 1;
      if (kDaysBefore[m] < yday) m++;
      d = yday - kDaysBefore[m - 1];
    }
    // A month or day that the text also names must agree with the day of the year.
    if (month >= 0 && month != m) {
      return std::unexpected(ParseError(alayout, avalue, "", value, ": day-of-year does not match month"));
    }
    month = m;
    if (day >= 0 && day != d) {
      return std::unexpected(ParseError(alayout, avalue, "", value, ": day-of-year does not match day"));
    }
    day = d;
  } else {
    // Fields that the layout leaves out default to January 1, and the year to 0, so a layout with
    // only a clock gives a time in year 0.
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }

  // Can only be checked here, since the length of February depends on a year that may follow the
  // day in the text.
  if (day < 1 || day > DaysIn(static_cast<Month>(month), year)) {
    return std::unexpected(ParseError(alayout, avalue, "", value, ": day out of range"));
  }

  if (z) return Date(year, static_cast<Month>(month), day, hour, min, sec, nsec, *z);

  if (have_offset) {
    // The clock is first read as UTC and then shifted by the offset: 12:00 at +02:00 moves back
    // 7200 seconds to 10:00 UTC.
    Time t = Date(year, static_cast<Month>(month), day, hour, min, sec, nsec, UTC()).Add(-zone_offset * Second);
    // The local zone, when it had this offset (and name) then.
    ZoneAt lz = LookupZone(local, t.Unix());
    // Using local keeps its rules for other dates, which a fixed zone lacks. A name in the text
    // must match as well, since zones can share an offset.
    if (lz.offset == zone_offset && (zone_name.empty() || lz.abbrev == zone_name)) return t.In(local);
    return t.In(FixedZone(zone_name, zone_offset));
  }

  if (!zone_name.empty()) {
    Time t = Date(year, static_cast<Month>(month), day, hour, min, sec, nsec, UTC());
    // The lookup is given the clock read as UTC, because the true instant is not known until the
    // offset is.
    if (auto offset = LookupAbbrev(local, zone_name, t.Unix())) return t.Add(-*offset * Second).In(local);
    // An unknown abbreviation: a made-up zone that keeps the name.
    int offset = 0;
    // "GMT+3" gives 3 * 3600 = 10800. Atoi's result can be ignored, since ParseTimeZone accepted
    // only a sign and an hour up to 23 after "GMT".
    if (zone_name.size() > 3 && zone_name.substr(0, 3) == "GMT") {
      Atoi(std::string_view(zone_name).substr(3), offset);
      offset *= 3600;
    }
    return t.In(FixedZone(zone_name, offset));
  }

  // The text named no zone, so its clock is read in default_loc.
  return Date(year, static_cast<Month>(month), day, hour, min, sec, nsec, default_loc);
}

}  // namespace

// A text without a zone is taken as UTC, yet offsets and abbreviations are still matched against
// the machine's local zone.
Result<Time> Parse(std::string_view layout, std::string_view value) { return ParseImpl(layout, value, UTC(), Local()); }

// Here loc plays both parts: it is the zone of a text that names none, and the one that offsets
// and abbreviations are matched against.
Result<Time> ParseInLocation(std::string_view layout, std::string_view value, const Location& loc) {
  return ParseImpl(layout, value, loc, loc);
}

// Judges the instant and not the date in t's own zone; both limits are included.
bool HasTextForm(const Time& t) {
  const int64_t sec = t.Unix();
  return sec >= kFirstTextSecond && sec <= kLastTextSecond;
}

// Errors from Parse pass through unchanged. A text can read well and still be refused:
// "9999-12-31T23:00:00-05:00" is already in the year 10000 in UTC. That error is made with New and
// not with ParseError.
Result<Time> ParseWritable(std::string_view layout, std::string_view value) {
  Result<Time> t = Parse(layout, value);
  if (t && !HasTextForm(*t)) {
    return std::unexpected(New("parsing time " + QuoteForError(value) + ": the date falls in the year " +
                               std::to_string(t->UTC().Year()) + " in UTC (only years 0 to 9999 can be stored)"));
  }
  return t;
}

}  // namespace base
