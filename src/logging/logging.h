// The daemon's log service: the last messages of the daemon's log kept for
// the log API, and the filter level that sets how much the daemon writes to
// its log file.
//
// The combined logger (Base) sends each record to the handler of the logger
// given to New (the log file's) and to the service's own handler, which
// turns it into a LogMessage and hands it, unbuffered, to a consumer task
// that keeps the last 100 and posts "logging.didsend" (deferred). The
// consumer never logs: a record it logged through the combined logger would
// wait for itself.
//
//   auto service = logging::New(ctx, bc, daemonLogger, fileLevel, {"observer"});
//   base::Logger log = service->Base();
//   service->SetFilterLevel(ctx, specification::MessageLevel::kDebug);
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "broadcast/broadcast.h"
#include "common/lumberjack/lumberjack.h"
#include "persistence/persistence.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records_fwd.h"

namespace logging {

inline constexpr std::string_view kNotificationDidSend = "logging.didsend";
inline constexpr std::string_view kNotificationDidSetFilter = "logging.didsetfilter";

// The most messages kept.
inline constexpr size_t kRecentLimit = 100;

using MessagePtr = std::shared_ptr<specification::inmemory::LogMessage>;

// The message level of a record's severity: debug "debug", information
// "information", warning and error "error", any other "information".
specification::MessageLevel MessageLevelOf(base::Level level);
// The threshold that a filter level sets: debug for "debug", information
// for "information", warning for anything else (warnings become "error"
// messages, so the filter "error" lets them through).
base::Level ThresholdOf(specification::MessageLevel level);

class Logger final : public persistence::PropertyListStore {
 public:
  // Use New.
  Logger(const base::Context& ctx, broadcast::BroadcastController& bc, const base::Logger& logger,
         std::shared_ptr<base::LevelVar> level, const std::vector<std::string>& exclude);
  // Ends the consumer task; loggers made from Base drop their records from
  // then on (the log file's handler still writes them).
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The daemon's logger from now on: the given logger's handler, then the
  // service's.
  const base::Logger& Base() const { return base_; }
  // The kept messages, oldest first (the list is new, the messages shared).
  std::vector<MessagePtr> Recent() const;
  specification::MessageLevel FilterLevel() const { return filterLevel_; }
  // Run loop only. A change is logged ("set logging level", "from", "to"),
  // drives the level variable and posts "logging.didsetfilter" at once;
  // the current level changes nothing.
  void SetFilterLevel(const base::Context& ctx, specification::MessageLevel level);

  // {"filter level": the level's number}.
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // A missing key means "information" (7); 0 is ignored; any other number
  // is set as it is.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

 private:
  void consume();

  base::Context ctx_;
  broadcast::BroadcastController& broadcast_;
  specification::MessageLevel filterLevel_ = specification::MessageLevel::kInformation;
  base::Logger base_;
  std::shared_ptr<base::LevelVar> level_;
  base::Chan<MessagePtr> c_;
  std::set<std::string, std::less<>> exclude_;
  mutable std::shared_mutex m_;
  std::vector<MessagePtr> recent_;
  std::jthread consumer_;
};

// Starts the service: the filter level "information" drives level (a
// variable of the service's own when null). Never fails.
std::unique_ptr<Logger> New(const base::Context& ctx, broadcast::BroadcastController& bc,
                            const base::Logger& logger, std::shared_ptr<base::LevelVar> level,
                            const std::vector<std::string>& exclude);

// The id of a group by name, in decimal.
using GroupIdFunc = std::function<base::Result<std::string>(std::string_view name)>;

// The hook through which the log writer gives each log file to the group,
// when the daemon runs as root; none (an empty function) otherwise, or when
// the group cannot be found. The group is found through groupId (the
// system's own names for the system's groups, as local-peer trust finds
// them), else in the group database. The hook changes only the path's
// group; a failure is written to standard error and never returned.
common::lumberjack::PermissionsFunc ApplyPermissions(const base::Context& ctx, std::string_view group,
                                                     const base::Logger& logger, const GroupIdFunc& groupId = {});

}  // namespace logging
