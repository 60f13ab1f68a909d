// What the daemon sees of the platform's notification stream: the
// broadcaster it posts under, and its end.
#pragma once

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

}  // namespace platform
