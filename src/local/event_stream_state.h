// The reader of a session's event stream: received bytes in, completed
// events out, the identifier of the last one kept so that a restarted
// stream resumes after it.
//
//   KIVOQKLEventStreamState stream;
//   for (const KIVOQKLEvent& e : stream.read(chunk)) delegate.handle(e);
//
// Lines end at a line feed only (a carriage return stays in the line); an
// incomplete last line and the event under construction wait for the next
// chunk. All of it under the reader's own lock: any thread may call. A
// session that holds its own lock while calling in takes it first.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/setting.h"
#include "local/event.h"

namespace local {

// The stream request's idle time-out in seconds.
inline constexpr double KIVOQKLEventStreamStateTimeoutInterval = 3600.0;
// The idle time-out the stream request is given, in seconds.
inline base::Setting<double> EventStreamTimeoutInterval{KIVOQKLEventStreamStateTimeoutInterval};
// The longest line, and the most data one event may gather, in bytes: a
// stream that sends more ends with an error (and reconnects as after any
// stream error). The daemon's events are a few hundred bytes.
inline base::Setting<size_t> EventStreamMaximumLine{size_t{1} << 20};
inline base::Setting<size_t> EventStreamMaximumEvent{size_t{4} << 20};

class KIVOQKLSession;
class URLSessionDataTask;

class KIVOQKLEventStreamState {
 public:
  // streamFromURL:withSession:  keeps a running stream whose request's
  // (resolved) URL is url as given; else cancels the task and starts a GET
  // of url through the session ("Accept" "text/event-stream", "Last-Event-ID"
  // once an identifier came). Without a signature no task starts.
  void streamFromURL(const std::string& url, KIVOQKLSession& session);
  // isEqualToTask:  whether task is the running stream's; false for none.
  bool isEqualToTask(const URLSessionDataTask* task) const;
  // The running stream's task; null for none.
  std::shared_ptr<URLSessionDataTask> task() const;
  // cancel:  cancels the task and forgets it, the incomplete line and the
  // event under construction; the last identifier stays.
  void cancel();

  // read:  the events the bytes complete, in order. A line without a colon
  // is logged ("ignoring malformed event-source line: %@") and drops the
  // event under construction; a block without a name is kept and merges
  // with the next; bytes that are not UTF-8 read as U+FFFD.
  // A line or an event's data beyond its bound stops the reading: the
  // events completed before it are returned, failure() says why, and
  // every later read returns none until cancel.
  std::vector<KIVOQKLEvent> read(std::string_view bytes);
  // Why reading stopped; empty while the stream keeps within its bounds.
  base::Error failure() const;

  // The identifier of the last completed event that had one.
  std::optional<std::string> lastEventID() const;

 private:
  void cancelLocked();

  mutable std::mutex mu_;
  std::shared_ptr<URLSessionDataTask> task_;
  std::string data_;  // an incomplete last line
  std::optional<KIVOQKLEvent> event_;
  std::optional<std::string> lastEventID_;
  base::Error failure_;
};

}  // namespace local
