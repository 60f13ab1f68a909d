#include "common/plist/dates_internal.h"

#include "base/format.h"

namespace common::plist::detail {
namespace {

constexpr std::string_view kSpacedLayout = "2006-01-02 15:04:05 -0700";

}  // namespace

base::Result<base::Time> ParseRFC3339(std::string_view s) {
  base::Result<base::Time> t = base::Parse(base::kRFC3339, s);
  if (t && t->ZoneOffset() == 0) return t->UTC();
  return t;
}

base::Result<base::Time> ParseSpacedDate(std::string_view s) {
  base::Result<base::Time> t = base::Parse(kSpacedLayout, s);
  if (!t) return t;
  return t->UTC();
}

base::Result<std::string> FormatUTC(const base::Time& t, bool rfc3339) {
  base::Time utc = t.UTC();
  int year = utc.Year();
  if (year < 0 || year > 9999) {
    return std::unexpected(base::Errorf("plist: cannot write a date in the year %d (only years 0 to 9999 have a text form)", year));
  }
  return utc.Format(rfc3339 ? base::kRFC3339 : kSpacedLayout);
}

}  // namespace common::plist::detail
