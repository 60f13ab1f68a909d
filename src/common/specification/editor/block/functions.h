// The functions the block templates call besides the built-ins: the checked
// state of radio buttons and checkboxes, the values of date, time and
// number fields, display numbers.
//
//   base::htmltemplate::Template root = base::htmltemplate::Template("").Funcs(
//       TemplateFuncs(base::SystemClock(), base::Local()));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/htmltemplate/htmltemplate.h"
#include "base/time.h"

namespace common::specification::editor::block {

// "choice", "choiceContains", "resolve", "dateTimeLocal", "isDateTime",
// "dateTimeZone", "timeLocal", "mod" and "inc". Dates and times are shown in loc; the zone's
// name is read at clock's present moment (so it follows daylight saving).
base::htmltemplate::FuncMap TemplateFuncs(std::shared_ptr<base::Clock> clock, base::Location loc);

// The texts of a list's elements that have a text form (enumerations);
// others are skipped. No value, or an empty optional list: no texts.
// "slice required" for anything but a list.
base::Result<std::vector<std::string>> ConvertToStrings(const base::htmltemplate::Value& v);

// Seconds from midnight as "15:04:05"; whole days are dropped, and a
// negative count is taken back from midnight (-1 gives 23:59:59).
std::string TimeFromSecondsFromMidnight(int64_t seconds);

}  // namespace common::specification::editor::block
