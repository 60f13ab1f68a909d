// The date-time texts of the XML and text forms.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace common::plist::detail {

// The dates the XML and text forms can write are those of the years 0 to
// 9999 (base::HasTextForm, the rule of every reader of dates from outside);
// every reader refuses a date outside them (the binary form's too: what is
// read in one form may be written in another).

// RFC 3339: 2006-01-02T15:04:05[.frac]Z or ±hh:mm. The date keeps the offset
// as its zone; "Z" and a zero offset give UTC. A date whose offset carries
// it outside the years 0 to 9999 fails.
base::Result<base::Time> ParseRFC3339(std::string_view s);
// "2006-01-02 15:04:05[.frac] -0700", converted to UTC; outside the years
// 0 to 9999 it fails.
base::Result<base::Time> ParseSpacedDate(std::string_view s);

// The instant in UTC without fractions: "2006-01-02T15:04:05Z" for RFC 3339,
// else "2006-01-02 15:04:05 +0000". Both texts have four-digit years, so an
// instant outside the years 0 to 9999 (possible in a binary date) has no
// text that reads back: that is an error, not a text the readers refuse.
base::Result<std::string> FormatUTC(const base::Time& t, bool rfc3339);
// The instant as RFC 3339 with as many fraction digits as it needs (none
// for whole seconds) in its own offset ("Z" for none), which ParseRFC3339
// reads back as the same instant in the same offset. An instant whose
// offset carries it out of the years 0 to 9999 is written in UTC; one
// outside them in UTC fails as in FormatUTC.
base::Result<std::string> FormatExact(const base::Time& t);

}  // namespace common::plist::detail
