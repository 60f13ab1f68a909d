// Events, triggers and actions in plain English, for the browser interface:
//
//   auto d = QK_TRY(ui::describe::Event(ctx, event));
//   d.text     // "Put the computer to sleep, every weekday at 22:30:00"
//   d.locales  // one "time" placeholder: find "22:30:00", seconds 81000
//
// Dates, times and durations are written in one fixed, locale-neutral form,
// and each comes with a placeholder (an interface-model Locale record) whose
// find text is exactly what was written, so that a client can put its own
// locale's rendering in its place. Every fixed phrase comes from one
// read-only table of English texts by message key (Text); a key that is not
// in it stands for itself.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "common/specification/runtime/core/scoped_iterator.h"
#include "specification/enumerations.h"
#include "specification/getter.h"
#include "specification/scalars.h"
#include "specification/views_fwd.h"
#include "ui/specification/inmemory/records_fwd.h"

namespace specification {
class Trigger;
}

namespace ui::describe {

using Locale = ui::specification::inmemory::Locale;
using Locales = std::vector<std::shared_ptr<Locale>>;

// A text and the placeholders of what it holds, in the order written.
struct Described {
  std::string text;
  Locales locales;
};

// ---- Texts ------------------------------------------------------------------

// The phrase of a message key; the key itself when the table has none.
std::string_view Text(std::string_view key);
// How many phrases the table holds.
size_t TextCount();

// ---- Events and triggers ----------------------------------------------------

// The event as one sentence: its actions (warnings left out), "conditionally"
// when its criteria hold conditions, and its triggers ("on demand" when it
// has none but may be performed on demand). No event gives "-". The
// placeholders are the actions' and then the triggers'. A failing getter
// ends it with that error.
base::Result<Described> Event(const base::Context& ctx, const std::shared_ptr<::specification::ScopedEvent>& event);
// The same from the event's actions and triggers as already read from its
// lists, in their order (for a caller that reads them for more than the
// description).
base::Result<Described> Event(const base::Context& ctx, const std::shared_ptr<::specification::ScopedEvent>& event,
                              std::span<const std::shared_ptr<::specification::ScopedAction>> actions,
                              std::span<const std::shared_ptr<::specification::ScopedTrigger>> triggers);

// One trigger: "every weekday at 22:30:00", "when a user logs in". No
// trigger gives the empty text.
base::Result<Described> Trigger(const base::Context& ctx, const std::shared_ptr<::specification::ScopedTrigger>& trigger);

// The availability of a trigger whose kind has one ("wake up", "power on",
// "power on or wake up"); the empty text for other kinds, an unset one or no
// trigger. No placeholder is ever written.
base::Result<std::string> TriggerAvailability(const base::Context& ctx,
                                              const std::shared_ptr<::specification::ScopedTrigger>& trigger);

// The availability of a trigger kind view that has one: once, daily,
// duration, cron and sun triggers. None for the other kinds.
std::optional<::specification::Got<::specification::Power>> AvailabilityOf(
    const std::shared_ptr<::specification::Trigger>& kind);

// The text with the first letter of its first word in title case; nothing
// else changes. An empty text or one that begins with white space is
// returned as it is.
std::string capitaliseSentence(std::string_view text);

// ---- Actions, days, dates and durations -------------------------------------

// One action: "put the computer to sleep", "sleep for 10 minutes", "run
// backup.sh". No action gives the empty text.
base::Result<Described> Action(const base::Context& ctx, const std::shared_ptr<::specification::ScopedAction>& action);

// A set of days (specification::Day values): "day" for all seven,
// "weekday" for Monday to Friday, else the days in order joined ("Monday
// and Wednesday"). No collection, or no value, gives the empty text.
base::Result<std::string> Days(const base::Context& ctx,
                               const common::specification::runtime::ScopedIteratorPtr& days);

// Hours, minutes and seconds ("1 hour 30 minutes", "0 seconds"); no unit
// above hours. Fractions of a second are dropped.
Described Duration(base::Duration d);
// "2025-03-01 06:45" and "2025-03-01" in the time's own zone; the
// placeholder holds the instant in UTC.
Described DateTime(const base::Time& t);
Described Date(const base::Time& t);
// The time of day of t in its own zone, as TimeFromSeconds writes it.
Described Time(const base::Time& t);
// "22:30:00": the time of day that many seconds after midnight, wrapped
// into one day (negative values count back from midnight). The placeholder
// keeps the seconds given.
Described TimeFromSeconds(int64_t seconds);
// "today", "tomorrow" (against the context's now) or the date form.
std::string RelativeDate(const base::Context& ctx, const base::Time& t);

// Joins phrases for a list kind ("triggers", "availability", "actions",
// "days"): "a or b", "a, b, or c". One text is returned as it is, none
// gives "".
std::string joinWithLocalisation(std::span<const std::string> texts, std::string_view kind);

// Orders placeholders by their find text (bytes), keeping the order of
// equal ones.
void SortLocales(Locales& locales);

// A kind view that may carry a scatter (once and daily triggers).
template <class T>
concept HasScatter = requires(const T& v) {
  { v.Scatter() } -> std::same_as<::specification::Got<::specification::Scatter>>;
};

// key + ".scattered" when the view has a scatter, else key + ".absolute".
template <HasScatter T>
base::Result<std::string> appendScatterFormat(std::string key, const T& view) {
  ::specification::Got<::specification::Scatter> scatter = view.Scatter();
  if (scatter.err) return std::unexpected(scatter.err);
  return key + (scatter.value ? ".scattered" : ".absolute");
}

// The last element of a path: what follows the final "/", trailing slashes
// ignored; "" gives "." and a path of slashes only "/".
std::string lastPathElement(std::string_view path);

}  // namespace ui::describe
