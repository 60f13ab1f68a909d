#include "common/plist/dates_internal.h"

namespace common::plist::internal {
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

std::string FormatUTC(const base::Time& t, bool rfc3339) {
  return t.UTC().Format(rfc3339 ? base::kRFC3339 : kSpacedLayout);
}

}  // namespace common::plist::internal
