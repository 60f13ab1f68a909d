// Host notification streams: system notifications as broadcasts.
//
// HostNotifications runs "notifications": it asks the executable to observe
// a name while at least one observer wants it ("+name\n", "-name\n" on its
// input) and posts each delivered notification under its own name, with its
// time as "host.notification.timestamp". Notifications runs "default": it
// relays six fixed notifications under "platform." names and derives log-in
// and log-out at the console by comparing the console's owner before and
// after each of them.
//
// Every broadcast is posted deferred, from the stream's reading task, with
// the stream record itself as broadcaster.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "platform/exec.h"
#include "platform/notification_stream.h"
#include "platform/platform.h"

namespace platform {

class HostNotifications final : public HostNotificationStream {
 public:
  // Both always succeed; the counts decide what reaches the executable.
  base::Error Add(std::string_view name) override;
  base::Error Remove(std::string_view name) override;
  base::Error Close() override;
  broadcast::Broadcaster Broadcaster() const override { return dynamic_cast<const void*>(this); }

 private:
  friend base::Result<std::unique_ptr<HostNotifications>> NewHostNotifications(broadcast::BroadcastController*,
                                                                              base::Logger);
  HostNotifications() = default;
  void onLine(const std::string& line, const base::Logger& log);

  broadcast::BroadcastController* bc_ = nullptr;
  std::mutex m_;
  std::map<std::string, int, std::less<>> notifications_;
  // Last, so that it is destroyed first: its reading task (joined then) uses
  // the members above.
  std::unique_ptr<streamingExec> streamingExec_;
};

base::Result<std::unique_ptr<HostNotifications>> NewHostNotifications(broadcast::BroadcastController* bc,
                                                                     base::Logger logger);

class Notifications final : public NotificationStream {
 public:
  base::Error Close() override;
  // Every broadcast of the stream is posted under the record's own address.
  broadcast::Broadcaster Broadcaster() const override { return this; }

 private:
  friend base::Result<std::unique_ptr<Notifications>> NewNotifications(broadcast::BroadcastController*, base::Logger);
  Notifications() = default;
  void onLine(const std::string& line, const base::Logger& log);

  broadcast::BroadcastController* bc_ = nullptr;
  std::mutex m_;
  base::Error userErr_;
  std::optional<Account> user_;
  std::unique_ptr<streamingExec> streamingExec_;  // last: destroyed first
};

base::Result<std::unique_ptr<Notifications>> NewNotifications(broadcast::BroadcastController* bc,
                                                             base::Logger logger);

// A line of "notifications": its time in RFC 3339, a blank, the name. None
// for a line without a blank.
struct hostLine {
  std::string_view stamp;
  std::string_view name;
  base::Result<base::Time> time;
};
std::optional<hostLine> parseHostLine(std::string_view line);

// A line of "default": "<time> <name>". The "platform." name of one of the
// six relayed notifications; or why the line is skipped.
struct defaultLine {
  enum class Kind { kBlank, kMalformed, kRegistered, kUnknown, kRelayed } kind;
  std::string_view name;    // the name in the line
  std::string_view mapped;  // kRelayed: the "platform." name
};
defaultLine parseDefaultLine(std::string_view line);

}  // namespace platform
