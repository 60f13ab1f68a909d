/*
 * Translates the engine's power events to the platform's records and back through one table of
 * type texts. Enqueue turns the events into records, sorts them and hands over the whole list in
 * one call; Events reads the machine's records, filters them by who scheduled them and maps them
 * back. A type without a counterpart is logged and dropped, and the rest of the list goes on.
 */
#include "iopmqueue/iopmqueue.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/powerevents.h"

namespace iopmqueue {

namespace {

// Who scheduled a record: the daemon's records begin with this.
constexpr std::string_view kScheduledByPrefix = "kivo.tarnwick.";

struct typeForms {
  EventType type;
  std::string_view text;
  std::string_view platform;  // empty: none
};

// Each type appears once, so a lookup in either direction has at most one answer.
constexpr std::array<typeForms, 7> kTypes = {{
    {kWake, "wake", "wake"},
    {kPowerOn, "power on", "poweron"},
    {kWakeOrPowerOn, "wake or power on", "wakepoweron"},
    {kSleep, "sleep", "sleep"},
    {kPowerOff, "power off", ""},
    {kShutDown, "shut down", "shutdown"},
    {kRestart, "restart", "restart"},
}};

// The pointer leads into the constant table and stays valid; a value cast from outside the enum
// gives null.
const typeForms* formsOf(EventType t) {
  for (const typeForms& f : kTypes) {
    if (f.type == t) return &f;
  }
  return nullptr;
}

std::optional<EventType> fromPlatform(std::string_view text) {
  for (const typeForms& f : kTypes) {
    // Without the test for empty, a record with an empty type would read back as kPowerOff. The
    // match is exact, so "Wake" is not "wake".
    if (!f.platform.empty() && f.platform == text) return f.type;
  }
  return std::nullopt;
}

}  // namespace

std::string String(EventType t) {
  const typeForms* f = formsOf(t);
  return std::string(f == nullptr ? "unknown" : f->text);
}

base::Error Queue::Enqueue(const base::Context& ctx, const std::vector<Event>& events) {
  std::vector<platform::PowerEvent> records;
  records.reserve(events.size());
  for (const Event& e : events) {
    const typeForms* f = formsOf(e.Type);
    if (f == nullptr || f->platform.empty()) {
      logger_.Warn(ctx, "unimplemented type", "type", String(e.Type));
      continue;
    }
    // The scheduler text goes out empty; Events finds a record again only if its ScheduledBy
    // begins with kScheduledByPrefix.
    records.push_back(platform::PowerEvent{e.Time, "", 0, std::string(f->platform)});
  }
  platform::SortPowerEvents(records);
  // Sent even when no record is left, so an empty list still replaces the earlier one.
  return platform::ScheduledPowerEventsSet(ctx, records, logger_);
}

base::Result<std::vector<Event>> Queue::Events(const base::Context& ctx) const {
  std::vector<platform::PowerEvent> records = QK_TRY(platform::ScheduledPowerEvents(ctx));
  std::vector<Event> out;
  for (const platform::PowerEvent& r : records) {
    // Tested before the type, so another program's unknown type causes no warning.
    if (!r.ScheduledBy.starts_with(kScheduledByPrefix)) continue;
    std::optional<EventType> type = fromPlatform(r.EventType);
    if (!type) {
      logger_.Warn(ctx, "unknown event type", "scheduledby", r.ScheduledBy, "eventtype", r.EventType);
      continue;
    }
    out.push_back(Event{*type, r.Time});
  }
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.Time.Before(b.Time); });
  return out;
}

base::Error Queue::RemoveAll(const base::Context& ctx) const {
  return platform::ScheduledPowerEventsRemoveAll(ctx, logger_);
}

std::unique_ptr<Queue> NewQueue(base::Logger logger) { return std::make_unique<Queue>(std::move(logger)); }

}  // namespace iopmqueue
