// The rule a zone file states for the times after its last transition: a
// POSIX TZ string ("GMT0BST,M3.5.0/1,M10.5.0") on the file's last line.
// Zone files list transitions only up to some year (2037 for most); without
// the rule, summer time would stop there.
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/time_internal.h"

namespace base::detail {

namespace {

class RuleParser {
 public:
  explicit RuleParser(std::string_view s) : s_(s) {}

  bool Done() const { return i_ == s_.size(); }
  bool Peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool Eat(char c) {
    if (!Peek(c)) return false;
    i_++;
    return true;
  }

  // "CET", or "<+0330>" with its brackets dropped; at least three characters.
  bool Name(std::string& out) {
    size_t start = i_;
    if (Eat('<')) {
      while (i_ < s_.size() && s_[i_] != '>') i_++;
      if (!Eat('>')) return false;
      out = std::string(s_.substr(start + 1, i_ - start - 2));
    } else {
      while (i_ < s_.size() && IsAlpha(s_[i_])) i_++;
      out = std::string(s_.substr(start, i_ - start));
    }
    return out.size() >= 3;
  }

  // [+-]hh[:mm[:ss]] in seconds; hours up to max_hours.
  bool Clock(int max_hours, int& out) {
    int sign = 1;
    if (Eat('-')) {
      sign = -1;
    } else {
      Eat('+');
    }
    int h = 0, m = 0, sec = 0;
    if (!Number(0, max_hours, h)) return false;
    if (Eat(':')) {
      if (!Number(0, 59, m)) return false;
      if (Eat(':') && !Number(0, 59, sec)) return false;
    }
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }

  bool Number(int lo, int hi, int& out) {
    size_t start = i_;
    int64_t v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && i_ - start < 4) v = v * 10 + (s_[i_++] - '0');
    if (i_ == start || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
  }

  // Jn, n or Mm.w.d, then an optional /time (default 02:00).
  bool When(ZoneRule::When& w) {
    if (Eat('J')) {
      w.kind = ZoneRule::When::kJulian;
      if (!Number(1, 365, w.day)) return false;
    } else if (Eat('M')) {
      w.kind = ZoneRule::When::kMonthWeekDay;
      if (!Number(1, 12, w.month) || !Eat('.') || !Number(1, 5, w.week) || !Eat('.') || !Number(0, 6, w.day)) {
        return false;
      }
    } else {
      w.kind = ZoneRule::When::kDayOfYear;
      if (!Number(0, 365, w.day)) return false;
    }
    w.time = 2 * 3600;
    if (Eat('/')) return Clock(167, w.time);
    return true;
  }

 private:
  static bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  std::string_view s_;
  size_t i_ = 0;
};

uint32_t BigEndian32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// The day (since 1970-01-01) on which w falls in year.
int64_t RuleDay(const ZoneRule::When& w, int64_t year) {
  const int64_t jan1 = DaysFromCivil(year, 1, 1);
  switch (w.kind) {
    case ZoneRule::When::kJulian:
      // 1..365, never counting 29 February.
      return jan1 + w.day - 1 + (IsLeap(year) && w.day >= 60 ? 1 : 0);
    case ZoneRule::When::kDayOfYear:
      return jan1 + w.day;
    case ZoneRule::When::kMonthWeekDay: {
      const int64_t first = DaysFromCivil(year, static_cast<unsigned>(w.month), 1);
      const int64_t firstWeekday = ((first % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
      int64_t day = first + (w.day - firstWeekday + 7) % 7 + 7 * (w.week - 1);
      const int64_t length = DaysIn(static_cast<Month>(w.month), year);
      while (day >= first + length) day -= 7;  // week 5: the last one
      return day;
    }
  }
  return jan1;
}

int64_t FloorDays(int64_t sec) {
  int64_t q = sec / kSecondsPerDay;
  if (sec % kSecondsPerDay != 0 && sec < 0) q--;
  return q;
}

}  // namespace

std::optional<ZoneRule> ParseZoneRule(std::string_view text) {
  RuleParser p(text);
  ZoneRule r;
  int west = 0;
  if (!p.Name(r.std_abbrev) || !p.Clock(24, west)) return std::nullopt;
  r.std_offset = -west;
  if (p.Done()) return r;
  if (!p.Name(r.dst_abbrev)) return std::nullopt;
  r.has_dst = true;
  r.dst_offset = r.std_offset + 3600;
  if (!p.Peek(',') && !p.Done()) {
    if (!p.Clock(24, west)) return std::nullopt;
    r.dst_offset = -west;
  }
  // Without dates the rule is the old US one; zone files always give them.
  r.start = {ZoneRule::When::kMonthWeekDay, 0, 3, 2, 2 * 3600};
  r.end = {ZoneRule::When::kMonthWeekDay, 0, 11, 1, 2 * 3600};
  if (p.Eat(',')) {
    if (!p.When(r.start) || !p.Eat(',') || !p.When(r.end)) return std::nullopt;
  }
  if (!p.Done()) return std::nullopt;
  return r;
}

ZoneAt RuleZoneAt(const ZoneRule& rule, int64_t unix_sec) {
  ZoneAt standard{rule.std_abbrev, rule.std_offset, false};
  if (!rule.has_dst) return standard;
  ZoneAt summer{rule.dst_abbrev, rule.dst_offset, true};

  // The changes of the year around unix_sec, in order; a start is read on
  // the standard clock, an end on the summer clock.
  struct Change {
    int64_t at;
    bool toDst;
  };
  std::array<Change, 6> changes{};
  int64_t year;
  unsigned month, day;
  CivilFromDays(FloorDays(unix_sec + rule.std_offset), year, month, day);
  size_t n = 0;
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    Change s{RuleDay(rule.start, y) * kSecondsPerDay + rule.start.time - rule.std_offset, true};
    Change e{RuleDay(rule.end, y) * kSecondsPerDay + rule.end.time - rule.dst_offset, false};
    if (e.at < s.at) std::swap(s, e);
    changes[n++] = s;
    changes[n++] = e;
  }
  // The last change at or before the instant decides; a year whose summer
  // time never ends (a start and the next end at one instant) stays summer.
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
  size_t last = changes.size();
  for (size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].at <= unix_sec) last = i;
  }
  if (last == changes.size()) {
    // Before the first change of the year before: what held then.
    ZoneAt z = changes[0].toDst ? standard : summer;
    z.end = changes[0].at;
    return z;
  }
  ZoneAt z = changes[last].toDst ? summer : standard;
  z.start = changes[last].at;
  for (size_t i = last + 1; i < changes.size(); ++i) {
    if (changes[i].toDst != changes[last].toDst && changes[i].at > unix_sec) {
      z.end = changes[i].at;
      break;
    }
  }
  return z;
}

std::optional<ZoneRule> ReadZoneRule(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  constexpr std::streamsize kMaxSize = 1 << 20;
  std::string b(static_cast<size_t>(kMaxSize) + 1, '\0');
  in.read(b.data(), kMaxSize + 1);
  b.resize(static_cast<size_t>(in.gcount()));
  if (b.size() > static_cast<size_t>(kMaxSize)) return std::nullopt;

  // Header: "TZif", version, 15 reserved bytes, six counts. The version 1
  // data block (32-bit times) comes first, then a second header and the
  // 64-bit block, then "\n" rule "\n".
  constexpr size_t kHeader = 44;
  auto blockSize = [&](size_t at, size_t timeSize) -> std::optional<size_t> {
    if (b.size() < at + kHeader || b.compare(at, 4, "TZif") != 0) return std::nullopt;
    const uint64_t isut = BigEndian32(b, at + 20), isstd = BigEndian32(b, at + 24), leap = BigEndian32(b, at + 28),
                   times = BigEndian32(b, at + 32), types = BigEndian32(b, at + 36), chars = BigEndian32(b, at + 40);
    return static_cast<size_t>(times * timeSize + times + types * 6 + chars + leap * (timeSize + 4) + isstd + isut);
  };
  auto v1 = blockSize(0, 4);
  if (!v1 || b[4] < '2') return std::nullopt;
  const size_t second = kHeader + *v1;
  auto v2 = blockSize(second, 8);
  if (!v2) return std::nullopt;
  const size_t footer = second + kHeader + *v2;
  if (footer >= b.size() || b[footer] != '\n') return std::nullopt;
  const size_t close = b.find('\n', footer + 1);
  if (close == std::string::npos) return std::nullopt;
  return ParseZoneRule(std::string_view(b).substr(footer + 1, close - footer - 1));
}

}  // namespace base::detail
