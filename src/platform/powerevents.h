// The machine's scheduled hardware power events (wake, power on, sleep,
// shut down, restart at a time), listed, replaced and removed through the
// platform assistant executable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/time.h"

namespace platform {

// One event, exchanged as a property-list dictionary. All four keys are
// always written; reading matches them exactly ("appPID").
struct PowerEvent {
  base::Time Time;
  std::string ScheduledBy;  // who scheduled it; the daemon's begin "kivo.tarnwick."
  int64_t AppPID = 0;
  std::string EventType;  // "wake", "poweron", "wakepoweron", "sleep", "shutdown", "restart"
};
QK_RECORD_NAMED(PowerEvent, "platform.PowerEvent", QK_FIELD(Time, "plist:\"time\""),
                QK_FIELD(ScheduledBy, "plist:\"scheduledby\""), QK_FIELD(AppPID, "plist:\"appPID\""),
                QK_FIELD(EventType, "plist:\"eventtype\""))

// "powerevents": the scheduled events in the executable's order; no output
// is no events.
base::Result<std::vector<PowerEvent>> ScheduledPowerEvents(const base::Context& ctx);
// What "powerevents" printed, read: a property list of the events in any
// of its forms; no output is no events.
base::Result<std::vector<PowerEvent>> parsePowerEvents(std::string_view output);

// "powerevents-set" with the list as a binary property list on its input,
// as a logged run (its output lines go to the log; a failure is logged as
// "wait" and returned). An encoding failure is returned before anything runs.
base::Error ScheduledPowerEventsSet(const base::Context& ctx, const std::vector<PowerEvent>& events,
                                    const base::Logger& logger);

// "powerevents-removeall", as a logged run.
base::Error ScheduledPowerEventsRemoveAll(const base::Context& ctx, const base::Logger& logger);

// Orders events by time, earliest first; equal times keep their order.
void SortPowerEvents(std::vector<PowerEvent>& events);

}  // namespace platform
