// The log lines that clients cause, counted per principal.
//
// Why a request was refused belongs in the log, for whoever reads it after
// a client saw its answer; but a client decides how often it is refused,
// and one that sends bad requests as fast as it can would fill the disk.
// So every line that a client's request causes asks here first: each
// principal (a user, or every anonymous client together: the text of
// base::http::Principal) writes at most `perSecond` such lines in any
// second. The lines past that are left out and counted, and one line tells
// how many were ("client lines left out", with "principal" and "lines"),
// once a second has passed without one left out, or a minute after the
// first that is still untold, whichever comes first. A line may name its
// kind (its message): the first line of a kind that the principal wrote
// none of since it was last quiet (a second with no line, nothing untold)
// is written whatever the count, so that a flood of one kind hides the
// first of no other; it counts as a line written.
//
//   if (base::ClientLineLimit().Allow(principal, log)) log.Info("refused", "error", err);
//   if (base::ClientLineLimit().Allow(principal, log, "connection failed")) log.Error("connection failed");
#pragma once

#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"

namespace base {

class ClientLines {
 public:
  struct Options {
    int perSecond = 2;
    // The system clock when null.
    std::shared_ptr<Clock> clock;
  };
  ClientLines() : ClientLines(Options{}) {}
  explicit ClientLines(Options options);
  // Lines still untold are told at once.
  ~ClientLines();
  ClientLines(const ClientLines&) = delete;
  ClientLines& operator=(const ClientLines&) = delete;

  // Whether a line of principal's may be written now. When not, it is
  // counted, and the count line goes to logger (the first left-out line's
  // logger of a run) at info level. kind: the line's, or none.
  bool Allow(std::string_view principal, const Logger& logger, std::string_view kind = {});
  // How many principals it remembers now (for tests: the table stays
  // bounded however many principals come and go).
  size_t Remembered() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The process's one: every line that a client's request causes passes it,
// so that a principal's lines count together wherever they come from.
ClientLines& ClientLineLimit();
// The lines of signing a client in (a certificate verified, membership in
// a group confirmed, a session authenticated), counted apart: a client
// whose every request signs in anew (one that keeps no session) writes as
// many of them as requests, and they must not take the room of what its
// requests are answered (a refusal's reason).
ClientLines& SignInLineLimit();
// Puts lines in the place of both (null: the process's own again); the
// last one back. For tests that look for the lines of many requests.
ClientLines* SetClientLineLimitForTesting(ClientLines* lines);

}  // namespace base
