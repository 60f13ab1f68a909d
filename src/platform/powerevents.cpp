/*
 * Runs the platform executable's power event commands and converts between their property lists
 * and PowerEvent records. Reading passes the command's output to parsePowerEvents, while setting
 * encodes the whole list before its command is built. The two commands that change events go
 * through runWithStdOutAndErrToLog, so their output reaches the logger.
 */
#include "platform/powerevents.h"

#include <algorithm>

#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "platform/exec.h"
#include "platform/external/external.h"

namespace platform {

QK_DEFINE_RECORD(PowerEvent)

base::Result<std::vector<PowerEvent>> ScheduledPowerEvents(const base::Context& ctx) {
  return parsePowerEvents(QK_TRY(external::CommandContext(ctx, "powerevents").Output()));
}

base::Result<std::vector<PowerEvent>> parsePowerEvents(std::string_view output) {
  std::vector<PowerEvent> events;
  // Answered before Unmarshal, since zero bytes are no property list.
  if (output.empty()) return events;
  // On an error, whatever events holds by then is dropped.
  if (auto res = common::plist::Unmarshal(output, events); res.err) return std::unexpected(res.err);
  return events;
}

base::Error ScheduledPowerEventsSet(const base::Context& ctx, const std::vector<PowerEvent>& events,
                                    const base::Logger& logger) {
  std::string payload = QK_TRY(common::plist::Marshal(events, common::plist::Format::kBinary));
  auto cmd = external::CommandContext(ctx, "powerevents-set");
  cmd.Stdin = std::move(payload);
  return runWithStdOutAndErrToLog(ctx, cmd, logger);
}

base::Error ScheduledPowerEventsRemoveAll(const base::Context& ctx, const base::Logger& logger) {
  auto cmd = external::CommandContext(ctx, "powerevents-removeall");
  return runWithStdOutAndErrToLog(ctx, cmd, logger);
}

void SortPowerEvents(std::vector<PowerEvent>& events) {
  std::ranges::stable_sort(events, [](const PowerEvent& a, const PowerEvent& b) { return a.Time.Before(b.Time); });
}

}  // namespace platform
