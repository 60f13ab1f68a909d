// The reader of a session's event stream: received bytes in, completed
// events out, the identifier of the last one kept so that a restarted
// stream resumes after it.
//
//   KIVOQKLEventStreamState stream;
//   for (const KIVOQKLEvent& e : stream.read(chunk)) delegate.handle(e);
//
// Lines end at a line feed only (a carriage return stays in the line); an
// incomplete last line and the event under construction wait for the next
// chunk. All of it under the reader's own lock: any thread may call.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local/event.h"

namespace local {

// The stream request's idle time-out in seconds.
inline constexpr double KIVOQKLEventStreamStateTimeoutInterval = 3600.0;

class KIVOQKLEventStreamState {
 public:
  // read:  the events the bytes complete, in order. A line without a colon
  // is logged ("ignoring malformed event-source line: %@") and drops the
  // event under construction; a block without a name is kept and merges
  // with the next; bytes that are not UTF-8 read as U+FFFD.
  std::vector<KIVOQKLEvent> read(std::string_view bytes);

  // The identifier of the last completed event that had one.
  std::optional<std::string> lastEventID() const;

 private:
  mutable std::mutex mu_;
  std::string data_;  // an incomplete last line
  std::optional<KIVOQKLEvent> event_;
  std::optional<std::string> lastEventID_;
};

}  // namespace local
