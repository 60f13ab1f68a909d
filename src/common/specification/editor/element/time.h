// The dates and times that date-time and time elements take, and the one
// form each is stored in.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace common::specification::editor::element {

// Reads a date and time in one of eight forms, tried in this order (layouts
// of base::Parse; a fraction of a second may follow the seconds in each):
//   2006-01-02 15:04:05            2006-01-02T15:04:05Z07:00
//   2006-01-02T15:04:05.999999999Z07:00
//   2006-01-02T15:04:05.999999999  2006-01-02T15:04Z
//   2006-01-02T15:04               2006-01-02 15:04Z07:00
//   2006-01-02 15:04
// A text without a zone is UTC. When no form reads the whole text, the
// error of the last attempt.
base::Result<base::Time> ParseDateTime(std::string_view text);

// "2006-01-02 15:04:05" of the wall clock as written (zone and fraction
// dropped, seconds added). An empty text stays empty; an unreadable one
// gives the parser's error.
base::Result<std::string> normaliseDateTime(std::string_view text);

// A time of day read as "15:04:05", then as "15:04", written as
// "15:04:05" (9:05 becomes 09:05:00). An empty text stays empty; an
// unreadable one gives the error of the second attempt.
base::Result<std::string> normaliseTime(std::string_view text);

// Whether normaliseTime would read the text: no error for an empty one.
base::Error validateTimeAttr(std::string_view text);

}  // namespace common::specification::editor::element
