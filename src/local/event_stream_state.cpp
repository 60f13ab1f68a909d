/*
 * Turns the bytes of an event stream into events and manages the task that delivers them. Bytes
 * may be cut anywhere: data_ keeps the unfinished line and event_ the unfinished event until the
 * next read. A failure sticks and silences read until the stream is cancelled, while lastEventID_
 * outlives a cancel so that the next request can resume from it. The public methods hold mu_
 * throughout.
 */
#include "local/event_stream_state.h"

#include "base/format.h"
#include "base/log.h"
#include "base/utf8.h"
#include "local/session.h"
#include "local/url_session.h"

namespace local {

namespace {

// Tab and the Unicode space separators (category Zs), in UTF-8.
bool isSpaceAt(std::string_view s, size_t at, size_t& width) {
  static constexpr std::string_view kSpaces[] = {
      "\t", " ", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
      "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
  for (std::string_view space : kSpaces) {
    if (s.substr(at).starts_with(space)) {
      width = space.size();
      return true;
    }
  }
  return false;
}

std::string_view trimSpaces(std::string_view s) {
  size_t width = 0;
  while (!s.empty() && isSpaceAt(s, 0, width)) s.remove_prefix(width);
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    // The spaces listed take one to three bytes in UTF-8. The match must also reach the end: in "a
    // x" the two last bytes start with a space, but its width 1 is not 2, so nothing is cut.
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      if (isSpaceAt(s, s.size() - back, width) && width == back) {
        s.remove_suffix(back);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

}  // namespace

std::vector<KIVOQKLEvent> KIVOQKLEventStreamState::read(std::string_view bytes) {
  std::lock_guard lock(mu_);
  std::vector<KIVOQKLEvent> completed;
  if (failure_) return completed;
  const size_t maxLine = EventStreamMaximumLine.Get();
  const size_t maxEvent = EventStreamMaximumEvent.Get();
  // Events completed earlier in the same read are still returned; the unfinished line and event
  // are dropped.
  auto fail = [&](base::Error err) {
    failure_ = std::move(err);
    data_.clear();
    event_.reset();
    return completed;
  };
  // Taken, not copied: an event of megabytes arrives in many reads.
  KIVOQKLEvent current = event_ ? std::move(*event_) : KIVOQKLEvent{};
  event_.reset();
  size_t start = 0;
  for (size_t nl = bytes.find('\n'); nl != std::string_view::npos; nl = bytes.find('\n', start)) {
    // Checked before the parts are joined, with the pending bytes counted and the line feed left
    // out.
    if (data_.size() + (nl - start) > maxLine)
      return fail(base::Errorf("event stream: a line longer than %d bytes", static_cast<int64_t>(maxLine)));
    std::string raw = std::move(data_);
    data_.clear();
    raw.append(bytes.substr(start, nl - start));
    start = nl + 1;
    // Done on the whole line, because a character may be split between two reads and each half
    // alone would be replaced as invalid.
    std::string line = base::ReplaceInvalidUTF8(raw);

    if (line.empty()) {
      if (!current.isValid()) continue;
      // Moves only when a named event is complete, so a reconnect does not skip an event that was
      // cut off halfway. An event without an id keeps the earlier one.
      if (current.identifier) lastEventID_ = current.identifier;
      completed.push_back(std::move(current));
      current = KIVOQKLEvent{};
      continue;
    }
    // Only the first colon splits, so a value may contain more. A line such as ": ping" has an
    // empty name, matches no field and changes nothing.
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      base::LogPrintf("ignoring malformed event-source line: %s", line);
      current = KIVOQKLEvent{};
      continue;
    }
    std::string_view name = std::string_view(line).substr(0, colon);
    std::string_view value = trimSpaces(std::string_view(line).substr(colon + 1));
    if (name == "event") {
      current.event = std::string(value);
    } else if (name == "id") {
      current.identifier = std::string(value);
    } else if (name == "data") {
      // Appended in place: rebuilding the data at every line made an event
      // of many lines quadratic.
      if (current.data) {
        // The 1 is the joining line feed: with a limit of 10, 6 bytes held and 4 more make 11 and
        // fail.
        if (current.data->size() + 1 + value.size() > maxEvent)
          return fail(base::Errorf("event stream: an event of more than %d bytes", static_cast<int64_t>(maxEvent)));
        current.data->push_back('\n');
        current.data->append(value);
      } else {
        current.data = std::string(value);
      }
    }
  }
  // The unfinished rest is measured too; otherwise a line that never ends would grow data_ without
  // limit.
  if (data_.size() + (bytes.size() - start) > maxLine)
    return fail(base::Errorf("event stream: a line longer than %d bytes", static_cast<int64_t>(maxLine)));
  data_.append(bytes.substr(start));
  event_ = std::move(current);
  return completed;
}

base::Error KIVOQKLEventStreamState::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

void KIVOQKLEventStreamState::streamFromURL(const std::string& url, KIVOQKLSession& session) {
  std::lock_guard lock(mu_);
  // A running task for the same URL is kept, so repeated calls do not restart the stream; a
  // finished task or another URL leads to a new request.
  if (task_ && task_->state() == URLSessionDataTask::State::kRunning && task_->originalRequest().url == url) return;
  if (task_) cancelLocked();
  URLRequest request;
  request.url = url;
  request.header.Set("Accept", "text/event-stream");
  if (lastEventID_) request.header.Set("Last-Event-ID", *lastEventID_);
  request.timeoutInterval = EventStreamTimeoutInterval.Get();
  base::LogPrintf("establishing event stream: %s", url);
  // Bytes are handed over as they arrive: the URL session's only way.
  task_ = session.request(std::move(request), nullptr);
}

bool KIVOQKLEventStreamState::isEqualToTask(const URLSessionDataTask* task) const {
  std::lock_guard lock(mu_);
  // Without the null test, a null task would equal an empty task_.
  return task != nullptr && task == task_.get();
}

std::shared_ptr<URLSessionDataTask> KIVOQKLEventStreamState::task() const {
  std::lock_guard lock(mu_);
  return task_;
}

void KIVOQKLEventStreamState::cancel() {
  std::lock_guard lock(mu_);
  cancelLocked();
}

// The caller must hold mu_. Clearing the partial line and event keeps old bytes from running into
// the next stream, and clearing failure_ lets read accept input again.
void KIVOQKLEventStreamState::cancelLocked() {
  if (task_) task_->cancel();
  task_.reset();
  data_.clear();
  event_.reset();
  failure_ = {};
}

std::optional<std::string> KIVOQKLEventStreamState::lastEventID() const {
  std::lock_guard lock(mu_);
  return lastEventID_;
}

}  // namespace local
