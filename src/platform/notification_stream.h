// What the daemon sees of the platform's notification stream: the
// broadcaster it posts under, and its end.
#pragma once

#include <string_view>

#include "base/error.h"
#include "broadcast/broadcast.h"

namespace platform {

class NotificationStream {
 public:
  virtual ~NotificationStream() = default;
  // The address the stream's broadcasts come from.
  virtual broadcast::Broadcaster Broadcaster() const = 0;
  virtual base::Error Close() = 0;
};

// The host stream: system notifications by name, each observed while asked
// for (Add) and until the matching Remove.
class HostNotificationStream : public NotificationStream {
 public:
  virtual base::Error Add(std::string_view name) = 0;
  virtual base::Error Remove(std::string_view name) = 0;
};

}  // namespace platform
