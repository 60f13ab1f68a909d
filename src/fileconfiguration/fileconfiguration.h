// The configuration file: a property-list array of API requests that an
// administrator leaves in a protected folder, replayed through the daemon's
// own request handler as an authenticated internal client.
//
// A file is applied when it is new, or modified since it was last applied
// (a time restored from the state file, which keeps whole seconds, counts
// the file as applied unless its modification second is later); the time
// of each applying is kept per file name (the store value, a
// dictionary from file name to date) and survives restarts through the
// state file. The file and its folder must be writable by the daemon's user
// only, else nothing is read.
//
//   auto fc = fileconfiguration::New(bc, log.WithGroup("fileconfiguration"), "/api/", handler, "");
//   if (base::Error err = fc->ApplyConfiguration(ctx, "qkd.plist")) ...
//
// The requests are replayed on a task of their own, in file order, each
// waiting for its answer; then "fileconfiguration.didchangelastapplied"
// ("filename", "time") is posted, deferred. A request that fails is logged
// and does not stop the others, and the file counts as applied.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/tasks.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "persistence/persistence.h"

namespace fileconfiguration {

inline constexpr std::string_view kNotificationDidChangeLastApplied = "fileconfiguration.didchangelastapplied";
inline constexpr std::string_view kInfoFilename = "filename";  // std::string
inline constexpr std::string_view kInfoTime = "time";          // base::Time

// The problems that make a configuration file unsafe to read, all of them,
// one per line (file first, then its folder); no error when there are none.
base::Error SecurityTest(const std::string& path);

class FileConfiguration final : public persistence::PropertyListStore {
 public:
  // Use New.
  FileConfiguration(broadcast::BroadcastController& bc, base::Logger log, std::string base, base::http::Handler api,
                    std::string configurationDirectory);
  // Waits for replays that still run.
  ~FileConfiguration() override;
  FileConfiguration(const FileConfiguration&) = delete;
  FileConfiguration& operator=(const FileConfiguration&) = delete;

  // Checks the file name in the configuration folder and, when it is new
  // or modified since it was last applied, starts its replay and returns.
  // A missing file is no error. Main thread before the run loop, or the
  // run loop.
  base::Error ApplyConfiguration(const base::Context& ctx, std::string_view name);

  // The file names with the time each was last applied.
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

  const std::map<std::string, base::Time>& LastApplied() const { return lastApplied_; }

 private:
  broadcast::BroadcastController& broadcast_;
  base::Logger log_;
  std::string base_;
  base::http::Handler api_;
  std::string configurationDirectory_;
  // Whether the file, modified at modified, counts as applied at applied.
  bool alreadyApplied(std::string_view name, const base::Time& applied, const base::Time& modified) const;

  std::map<std::string, base::Time> lastApplied_;
  // The names whose time came from the state file, which keeps it to the
  // second: they compare at whole seconds.
  std::set<std::string> restored_;
  base::Tasks replays_;
};

// The applier with nothing applied yet; api is wrapped in the recovery
// wrapper (log for aborted handlers, its group "access" for served ones).
std::unique_ptr<FileConfiguration> New(broadcast::BroadcastController& bc, base::Logger log, std::string base,
                                       base::http::Handler api, std::string configurationDirectory);

}  // namespace fileconfiguration
