#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cron/cron.h"
#include "cron/cron_internal.h"

namespace cron {
namespace {

using namespace detail;  // the tests read the parser's and the search's internals

base::Time At(const std::string& zone, const std::string& local) {
  auto loc = base::LoadLocation(zone);
  EXPECT_TRUE(loc) << zone;
  if (!loc) return base::Time();
  auto t = base::ParseInLocation("2006-01-02 15:04:05.999999999", local, *loc);
  EXPECT_TRUE(t) << local;
  return t.value_or(base::Time());
}

// The next time as "2006-01-02 15:04:05 MST", "zero" or the error.
std::string NextText(const std::string& expr, const base::Time& start) {
  auto e = Parse(expr);
  if (!e) return "parse: " + e.error().Message();
  auto t = Next(*e, start);
  if (!t) return "error: " + t.error().Message();
  return t->IsZero() ? "zero" : t->Format("2006-01-02 15:04:05 MST");
}

TEST(NextTest, Table) {
  // 2024-05-15 is a Wednesday.
  const base::Time wed = At("UTC", "2024-05-15 10:00:00");
  struct Case {
    std::string expr;
    base::Time start;
    std::string want;
  };
  const Case cases[] = {
      {"0 0 * * SUN", wed, "2024-05-19 00:00:00 UTC"},
      {"0 0 * * 0", wed, "2024-05-19 00:00:00 UTC"},
      {"0 0 * * 7", wed, "2024-05-19 00:00:00 UTC"},
      {"0 9 * * 1-FRI", At("UTC", "2024-05-17 10:00:00"), "2024-05-20 09:00:00 UTC"},
      // Day of month and day of week, both restricted: either matches.
      {"0 0 13 * FRI", wed, "2024-05-17 00:00:00 UTC"},
      {"0 0 13 * FRI", At("UTC", "2024-06-08 00:00:00"), "2024-06-13 00:00:00 UTC"},
      // "+": both must match, Friday the 13th.
      {"0 0 13 * +FRI", wed, "2024-09-13 00:00:00 UTC"},
      // A list beginning with "*" does not restrict; one beginning with 5 does.
      {"0 0 *,5 * FRI", wed, "2024-05-17 00:00:00 UTC"},
      {"0 0 ? * FRI", wed, "2024-05-17 00:00:00 UTC"},
      {"0 0 5,* * FRI", wed, "2024-05-16 00:00:00 UTC"},
      // Never the start itself.
      {"0 0 * * *", At("UTC", "2024-05-15 00:00:00"), "2024-05-16 00:00:00 UTC"},
      {"* * * * * *", At("UTC", "2024-05-15 23:59:59.5"), "2024-05-16 00:00:00 UTC"},
      {"30,0 * * * * *", wed, "2024-05-15 10:00:30 UTC"},
      {"30,0 * * * * *", At("UTC", "2024-05-15 10:00:30"), "2024-05-15 10:01:00 UTC"},
      {"0 15,0 * * * *", At("UTC", "2024-05-15 10:15:00"), "2024-05-15 11:00:00 UTC"},
      {"0 0 0 1 1 * 2030", wed, "2030-01-01 00:00:00 UTC"},
      // Listed minutes: the next one of the hour, the first of the next.
      {"5-7,50 * * * *", At("UTC", "2024-05-15 10:03:00"), "2024-05-15 10:05:00 UTC"},
      {"5-7,50 * * * *", At("UTC", "2024-05-15 10:05:30"), "2024-05-15 10:06:00 UTC"},
      {"5-7,50 * * * *", At("UTC", "2024-05-15 10:07:00"), "2024-05-15 10:50:00 UTC"},
      {"5-7,50 * * * *", At("UTC", "2024-05-15 23:50:00"), "2024-05-16 00:05:00 UTC"},
      {"59 0-3 * * *", At("UTC", "2024-05-15 00:57:00"), "2024-05-15 00:59:00 UTC"},
      {"59 0-3 * * *", At("UTC", "2024-05-15 00:59:00"), "2024-05-15 01:59:00 UTC"},
      {"0 * * * *", At("UTC", "2024-05-15 10:00:01"), "2024-05-15 11:00:00 UTC"},
      {"@yearly", wed, "2025-01-01 00:00:00 UTC"},
      // No time, no error.
      {"0 0 30 2 *", wed, "zero"},
      // The search ends at 2199-01-01 00:00 on the machine's clock: its
      // midnight, whatever the machine's zone, is not before the end.
      {"0 0 0 * * * 2199", wed.Local(), "zero"},
      {"0 0 0 * * * 1999", wed, "zero"},
      {"@reboot", wed, "zero"},
      {"* * * * *", base::Time(), "zero"},
      // Half-hour zone: minute 0 of the local hour, today and on later days.
      {"0 * * * *", At("Asia/Kolkata", "2024-05-15 10:10:00"), "2024-05-15 11:00:00 IST"},
      {"0 * * * *", At("Asia/Kolkata", "2024-05-15 23:10:00"), "2024-05-16 00:00:00 IST"},
      {"0 3 * * *", At("Asia/Kolkata", "2024-05-15 10:10:00"), "2024-05-16 03:00:00 IST"},
      // Spring forward: 02:30 does not exist on the 10th.
      {"30 2 * * *", At("America/New_York", "2024-03-10 00:00:00"), "2024-03-11 02:30:00 EDT"},
      // Fall back: the first 01:30, then the second one.
      {"30 1 * * *", At("America/New_York", "2024-11-03 00:00:00"), "2024-11-03 01:30:00 EDT"},
      {"30 1 * * *", At("America/New_York", "2024-11-03 01:30:00"), "2024-11-03 01:30:00 EST"},
      // Clocks change by 30 minutes: hourly candidates go back to whole hours.
      {"0 9 * * *", At("Australia/Lord_Howe", "2024-04-07 00:30:00"), "2024-04-07 09:00:00 +1030"},
      {"0 9 * * *", At("Australia/Lord_Howe", "2024-10-06 00:30:00"), "2024-10-06 09:00:00 +11"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextText(c.expr, c.start), c.want) << c.expr << " from " << c.start.String();
  }
  // The second 01:30 of the night is a different instant from the first.
  auto e = Parse("30 1 * * *");
  auto first = Next(*e, At("America/New_York", "2024-11-03 00:00:00"));
  auto second = Next(*e, *first);
  EXPECT_EQ(second->Sub(*first), base::Hour);
}

TEST(NextTest, SkippedDays) {
  struct Case {
    std::string expr;
    base::Time start;
    std::string want;
  };
  const Case cases[] = {
      // Apia skipped 30 December 2011 (from -10 to +14).
      {"@yearly", At("Pacific/Apia", "2011-12-29 01:10:00"), "2012-01-01 00:00:00 +14"},
      {"@daily", At("Pacific/Apia", "2011-12-29 01:10:00"), "2011-12-31 00:00:00 +14"},
      {"0 12 30 12 *", At("Pacific/Apia", "2011-12-29 01:10:00"), "2012-12-30 12:00:00 +14"},
      {"*/20 * * * *", At("Pacific/Apia", "2011-12-29 23:50:00"), "2011-12-31 00:00:00 +14"},
      // Santiago's clocks go from 00:00 to 01:00 on Sunday 8 September 2024:
      // Sunday starts at 01:00, and Saturday evening is not Sunday.
      {"5 * * * SUN", At("America/Santiago", "2024-09-07 12:00:00"), "2024-09-08 01:05:00 -03"},
      {"5 0 * * *", At("America/Santiago", "2024-09-07 12:00:00"), "2024-09-09 00:05:00 -03"},
      {"@daily", At("America/Santiago", "2024-09-07 12:00:00"), "2024-09-09 00:00:00 -03"},
      {"0 23 7 9 *", At("America/Santiago", "2024-09-07 12:00:00"), "2024-09-07 23:00:00 -04"},
      // Summer time after the zone files' last transition (2037).
      {"0 12 1 7 *", At("Europe/London", "2038-01-01 00:00:00"), "2038-07-01 12:00:00 BST"},
      {"30 2 * * *", At("America/New_York", "2040-03-11 00:00:00"), "2040-03-12 02:30:00 EDT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextText(c.expr, c.start), c.want) << c.expr << " from " << c.start.String();
  }
}

// The zone names of the system's database (its "Z" lines).
std::vector<std::string> ZoneNames() {
  std::ifstream in("/usr/share/zoneinfo/tzdata.zi");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Z ", 0) != 0) continue;
    std::string name = line.substr(2, line.find(' ', 2) - 2);
    // The placeholder for a machine without a zone, which no one loads.
    if (name != "Factory") names.push_back(name);
  }
  return names;
}

TEST(NextTest, EveryZoneAroundEveryChange) {
  // From a day and a minute before each change of offset 2000-2040 in every
  // zone, each search ends with a time after the start that matches in the
  // start's zone, within the expression's period.
  struct Expr {
    std::string text;
    base::Duration within;
  };
  const Expr exprs[] = {
      // A zone may skip the hour 00:00 on 1 January (Khandyga in 2004).
      {"@yearly", 2 * 367 * 24 * base::Hour},
      {"0 0 * * SUN", 15 * 24 * base::Hour},
      {"*/30 * * * *", 2 * base::Hour},
  };
  std::vector<Expression> parsed;
  for (const auto& x : exprs) parsed.push_back(*Parse(x.text));

  const auto names = ZoneNames();
  ASSERT_GT(names.size(), 300u);
  int searches = 0;
  for (const auto& name : names) {
    auto loc = base::LoadLocation(name);
    ASSERT_TRUE(loc) << name;
    const base::Time end = base::Date(2041, base::Month::kJanuary, 1, 0, 0, 0, 0, base::UTC());
    base::Time probe = base::Date(2000, base::Month::kJanuary, 1, 0, 0, 0, 0, *loc);
    for (base::Time next = probe.Add(24 * base::Hour); next.Before(end); probe = next, next = next.Add(24 * base::Hour)) {
      if (next.ZoneOffset() == probe.ZoneOffset()) continue;
      // The change lies in (probe, next]: find its second.
      base::Time lo = probe, hi = next;
      while (hi.Sub(lo) > base::Second) {
        base::Time mid = lo.Add(hi.Sub(lo) / 2).Truncate(base::Second);
        (mid.ZoneOffset() == lo.ZoneOffset() ? lo : hi) = mid;
      }
      for (const base::Time& start : {probe, hi.Add(-base::Minute)}) {
        for (size_t i = 0; i < parsed.size(); ++i) {
          auto t = Next(parsed[i], start);
          ASSERT_TRUE(t) << t.error().Message();
          ++searches;
          EXPECT_TRUE(t->After(start) && t->Sub(start) <= exprs[i].within)
              << name << " " << exprs[i].text << " from " << start.String() << ": " << t->String();
          EXPECT_TRUE(*matchesDate(parsed[i], *t) && *matchesTime(parsed[i], *t))
              << name << " " << exprs[i].text << " from " << start.String() << ": " << t->String();
        }
      }
    }
  }
  EXPECT_GT(searches, 10000);
}

TEST(NextTest, FirstMatchAroundChangesMatchesAMinuteByMinuteWalk) {
  // The search skips hours and minutes that cannot match: around every change of
  // offset 2000-2040 in zones with odd changes (half an hour, at midnight,
  // a whole day), it must find what a walk over every minute finds first.
  const char* zones[] = {"Australia/Lord_Howe", "America/St_Johns", "Europe/London", "America/Havana",
                         "America/Santiago",    "Pacific/Apia",     "Asia/Tehran",   "Antarctica/Troll"};
  const char* exprs[] = {"30 2 * * *",   "0 0,1,2,3 * * *", "*/20 1-3 * * *", "45 23 * * *",
                         "10 1 * * SUN", "5-7,50 * * * *",  "59 0-3 * * *",   "0,15,59 * * * MON"};
  std::vector<Expression> parsed;
  for (const char* x : exprs) parsed.push_back(*Parse(x));
  const auto walk = [](const Expression& e, const base::Time& start) {
    base::Time t = start.Truncate(base::Minute).Add(base::Minute);
    for (const base::Time stop = start.Add(9 * 24 * base::Hour); t.Before(stop); t = t.Add(base::Minute)) {
      if (*matchesTime(e, t) && *matchesDate(e, t)) return t;
    }
    return base::Time();
  };
  int compared = 0;
  for (const char* zone : zones) {
    auto loc = base::LoadLocation(zone);
    ASSERT_TRUE(loc) << zone;
    const base::Time end = base::Date(2041, base::Month::kJanuary, 1, 0, 0, 0, 0, base::UTC());
    base::Time probe = base::Date(2000, base::Month::kJanuary, 1, 0, 0, 0, 0, *loc);
    for (base::Time next = probe.Add(24 * base::Hour); next.Before(end); probe = next, next = next.Add(24 * base::Hour)) {
      if (next.ZoneOffset() == probe.ZoneOffset()) continue;
      for (const base::Time& start : {probe, next.Add(-150 * base::Minute)}) {
        for (size_t i = 0; i < parsed.size(); ++i) {
          auto t = Next(parsed[i], start);
          ASSERT_TRUE(t) << t.error().Message();
          base::Time want = walk(parsed[i], start);
          ++compared;
          EXPECT_TRUE(t->Equal(want)) << zone << " " << exprs[i] << " from " << start.String() << ": "
                                      << t->String() << ", a walk finds " << want.String();
        }
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST(MatchTest, DaysOfWeek) {
  struct Case {
    std::string dow;
    std::string want;  // Sunday 2024-05-12 ... Saturday 2024-05-18
  };
  const Case cases[] = {
      {"SUN-WED", "SMTW..."},
      {"SUN-SAT", "SMTWTFS"},
      {"*/2", "S.T.T.S"},
      {"0", "S......"},
      {"7", "S......"},
      {"MON,FRI", ".M...F."},
  };
  const char* letters = "SMTWTFS";
  for (const auto& c : cases) {
    auto e = Parse("0 0 * * " + c.dow);
    ASSERT_TRUE(e) << c.dow;
    std::string got;
    for (int d = 0; d < 7; ++d) {
      auto m = matchesDate(*e, base::Date(2024, base::Month::kMay, 12 + d, 12, 0, 0, 0, base::UTC()));
      ASSERT_TRUE(m);
      got.push_back(*m ? letters[d] : '.');
    }
    EXPECT_EQ(got, c.want) << c.dow;
  }
}

TEST(MatchTest, Increments) {
  struct Case {
    std::string expr;
    base::Duration want;
  };
  const Case cases[] = {
      {"0 * * * *", base::Hour},
      {"0,0 * * * *", base::Hour},
      {"0 0 * * * *", base::Hour},
      {"0 0,15 * * * *", base::Minute},
      {"*/30 * * * *", base::Minute},
      {"0-5 * * * *", base::Minute},
      {"* * * * *", base::Minute},
      {"30,0 0 * * * *", base::Second},
      {"* 0 * * * *", base::Second},
  };
  for (const auto& c : cases) {
    auto e = Parse(c.expr);
    ASSERT_TRUE(e) << c.expr;
    EXPECT_EQ(e->minimumIncrement(), c.want) << c.expr;
  }
}

TEST(MatchTest, FieldsOutsideTheParser) {
  // A field holding a value no parse leaves there fails the check, and the
  // search passes the error on.
  field f;
  f.minimum = 1;
  f.maximum = 12;
  f.values.push_back(wildcard{});
  f.resolveBits();
  EXPECT_EQ(f.bitMatch, 0u);
  auto m = fieldMatches(f, 3);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "unsupported value: cron.wildcard");

  auto e = Parse("0 0 * * *");
  e->month = f;
  auto t = Next(*e, base::Date(2024, base::Month::kMay, 15, 0, 0, 0, 0, base::UTC()));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "unsupported value: cron.wildcard");

  // A year list decides by its values; "*" in the year allows any year.
  auto years = parseYearField("2020-2022,2030");
  years->resolveBits();
  EXPECT_EQ(years->bitMatch, 0u);
  EXPECT_TRUE(*fieldMatches(*years, 2021));
  EXPECT_TRUE(*fieldMatches(*years, 2030));
  EXPECT_FALSE(*fieldMatches(*years, 2025));
  auto any = parseYearField("*");
  any->resolveBits();
  EXPECT_TRUE(*fieldMatches(*any, 1999));
  // Bits: values of 64 or more never match.
  auto minute = parseMinuteField("5,10-12");
  minute->resolveBits();
  EXPECT_TRUE(*fieldMatches(*minute, 11));
  EXPECT_FALSE(*fieldMatches(*minute, 9));
  EXPECT_FALSE(*fieldMatches(*minute, 64 + 5));
}

}  // namespace
}  // namespace cron
