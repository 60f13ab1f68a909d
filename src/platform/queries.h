// Questions and commands for the operating system: one-shot runs of the
// platform assistant executable (and "/usr/bin/sw_vers" and the user-switch
// tool of the system path table), plus two runs that are kept alive: the
// local-port announcement ("notify") and the stream of application changes
// ("applications-stream").
//
// Every one-shot operation starts a new process bound to the caller's
// context and blocks until it has ended; a run that cannot start, fails or is
// killed returns that error before anything is parsed. Nothing is kept
// between calls.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "internal/application.h"
#include "specification/interfaces.h"

namespace platform {

// "boottime": an RFC 3339 time.
base::Result<base::Time> BootTime(const base::Context& ctx);

// "idletime": whole seconds since the last user input.
base::Result<base::Duration> IdleTime(const base::Context& ctx);
using PassedInactivityFunction = std::function<base::Result<base::Duration>(const base::Context&)>;

// "supportdirectory" joined with "Tarnwick" (the relative "Tarnwick" for an
// empty answer).
base::Result<std::string> SupportDirectory(const base::Context& ctx);

// The operating system's version as "/usr/bin/sw_vers" reports it.
struct systemVersion {
  std::string ProductName;
  std::string ProductVersion;
  std::string ProductBuildVersion;
};
// The line function: "Key:<blanks>value" lines, keys in any letter case;
// other lines are ignored and a later line wins.
systemVersion parseSystemVersion(std::string_view output);
base::Result<systemVersion> readSystemVersion(const base::Context& ctx);

// Whether a character is trimmed from the ends of a version text: neither a
// Unicode letter nor a Unicode number.
bool platformTrim(char32_t c);

// The description sent in the User-Agent header: the three version texts,
// trimmed, without the empty ones, joined with blanks, then "; " and this
// build's system and processor ("linux/amd64"); only the latter when the
// version cannot be read (logged "unable to read platform details" as a
// warning on the default logger). Never fails.
std::string Platform(const base::Context& ctx);

// The product version ("" when the tool reports none).
base::Result<std::string> OperatingSystemVersion(const base::Context& ctx);

// "environment" for a user: "NAME=value" entries, trimmed, without empty
// lines, sorted byte-wise.
base::Result<std::vector<std::string>> UserEnvironment(const base::Context& ctx, std::string_view user);

// Whether the daemon's effective user owns the file: "invalid ownership"
// when not, ErrNotSupported for information without a status record (null).
base::Error IsOwner(const struct stat* info);

// A kind of power assertion held in the system:
// "powerassertion.useridle.display", "powerassertion.useridle.system", or
// "powerassertion.unknown." followed by the platform's name.
using PowerAssertion = std::string;
// "powerassertions": one name per line, sorted byte-wise, duplicates kept.
base::Result<std::vector<PowerAssertion>> PowerAssertions(const base::Context& ctx);
// The assertions in the output of "powerassertions", as PowerAssertions
// reads them.
std::vector<PowerAssertion> parsePowerAssertions(std::string_view output);

// The payload of "post-notification".
struct note {
  std::string Notification;
  std::map<std::string, std::string> Context;
};
QK_RECORD_NAMED(note, "platform.note", QK_FIELD(Notification, "plist:\"notification\""),
                QK_FIELD(Context, "plist:\"context\""))

// Posts a user notification. Every context value must be a text ("require
// string values: %q = %v (%T)"; nothing is run otherwise).
base::Error PostNotification(const base::Context& ctx, std::string_view name,
                             const std::map<std::string, base::reflect::Any>& context);

// The running "notify" announcement and the two tasks that feed and reap
// it. The process runs until Stop (or the destructor) or until the context
// of Notify ends; it is then killed and reaped, and "close" logged. Stop
// returns once both tasks have ended: nothing of the run outlives its owner.
class notifyRun {
 public:
  ~notifyRun() { Stop(); }
  notifyRun(const notifyRun&) = delete;
  notifyRun& operator=(const notifyRun&) = delete;

  void Stop();

 private:
  friend base::Result<std::unique_ptr<notifyRun>> Notify(const base::Context&, std::string_view, int,
                                                         const base::Logger&);
  notifyRun() = default;

  base::CancelFunc cancel_;
  std::jthread writer_;   // writes the announcement, then closes the input
  std::jthread watcher_;  // reaps the process once the run's context ends
};

// Announces the local port: "notify" gets "<service> <port>\n" on its input,
// which is then closed.
base::Result<std::unique_ptr<notifyRun>> Notify(const base::Context& ctx, std::string_view service, int port,
                                                const base::Logger& logger);

// "systemsleep".
base::Error SystemSleep(const base::Context& ctx);
using SystemSleepFunc = std::function<base::Error(const base::Context&)>;

// The system's user-switch tool with "-suspend".
base::Error SwitchToLoginWindow(const base::Context& ctx);

// "fullscreen" / "graphical": nothing is false, the subcommand's own name
// true, anything else "invalid response".
base::Result<bool> FullScreen(const base::Context& ctx);
base::Result<bool> HasGraphicalAccess(const base::Context& ctx);
// The answer of "fullscreen" or "graphical", trimmed: nothing (false), or
// exactly the subcommand's name (true); anything else is an invalid
// response.
base::Result<bool> parseNamedFlag(std::string_view output, std::string_view subcommand);

// "applications": a JSON array of applications.
base::Result<std::vector<internal::Application>> RunningApplications(const base::Context& ctx);

// A running "applications-stream" and the task that reads it. Changes() is
// the queue of changes as they come, without room (each delivery waits for
// the receiver); it is closed when the output ends or fails to decode
// ("application changes decode"), or when the stream is closed. Close (or
// the destructor) kills the process and returns once the reading task has
// ended: nothing of the stream outlives its owner.
class applicationsStream {
 public:
  ~applicationsStream() { Close(); }
  applicationsStream(const applicationsStream&) = delete;
  applicationsStream& operator=(const applicationsStream&) = delete;

  base::Chan<internal::ApplicationChanges>& Changes() { return queue_; }
  void Close();

 private:
  friend base::Result<std::unique_ptr<applicationsStream>> ApplicationsStream(const base::Context&,
                                                                             const base::Logger&);
  applicationsStream() = default;

  base::CancelFunc cancel_;
  base::Chan<internal::ApplicationChanges> queue_;
  std::jthread reader_;
};

// "applications-stream", bound to ctx (its end closes the stream as Close
// does, but only Close or the destructor joins the reading task).
base::Result<std::unique_ptr<applicationsStream>> ApplicationsStream(const base::Context& ctx,
                                                                     const base::Logger& logger);

// "launch" with the description's JSON record form on standard input (its
// unset fields left out; no description is written as null).
base::Error LaunchApplication(const base::Context& ctx,
                              const std::shared_ptr<specification::ApplicationDescription>& description);

// Icons: "uii-app" / "uii-filetype" with "kivo_uii" and, for a size above 0,
// "kivo_uii_size"; the image exactly as written.
base::Result<std::shared_ptr<base::io::Reader>> ImageForApplication(const base::Context& ctx,
                                                                    std::string_view identifier, int size);
base::Result<std::shared_ptr<base::io::Reader>> ImageForFileType(const base::Context& ctx,
                                                                 std::string_view identifier, int size);
base::Result<std::shared_ptr<base::io::Reader>> imageFor(const base::Context& ctx, std::string_view subcommand,
                                                         std::string_view identifier, int size);

}  // namespace platform
