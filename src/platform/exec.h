// Runs of the platform assistant executable: logged runs, streaming runs and
// inline script files.
//
// Every run has exactly one argument, the subcommand; parameters travel in
// "kivo_" environment variables, payloads on standard input, results on
// standard output (platform/external builds the command).
//
// A logged run copies the lines of the child's standard output and error to
// the log and blocks its caller until the child has ended. A streaming run
// keeps the child alive: its standard output is handed line by line to a
// callback on the stream's reading task, and texts queued on its input are
// written to its standard input by its writing task. Lines are at most
// 65,536 bytes, their end included; a longer line ends the lines silently,
// and the rest of that stream is read and dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/exec/exec.h"
#include "base/io/io.h"
#include "base/log.h"

namespace platform {

// The longest line read from the executable, its end included.
inline constexpr size_t kMaxLine = 64 * 1024;

// Go's line scanner over a stream (a pipe of the executable): lines end at "\n", a "\r" before it is
// dropped, a last line without "\n" is delivered. Next gives nothing at the
// end of the data, at a read error or at an over-long line (Err tells which).
class lineScanner {
 public:
  explicit lineScanner(std::shared_ptr<base::io::Reader> r) : r_(std::move(r)) {}
  std::optional<std::string> Next();
  const base::Error& Err() const { return err_; }

 private:
  std::shared_ptr<base::io::Reader> r_;
  std::string buf_;
  size_t start_ = 0;
  bool eof_ = false;
  base::Error err_;
};

// Calls fn with each line of reader (a lineScanner's lines). After an
// over-long line it calls fn no more but reads the stream to its end, so that
// the child is left running rather than killed at its next write.
void eachLine(const base::exec::PipePtr& reader, const std::function<void(const std::string&)>& fn);

// Tasks that copy output to the log, owned by the group: Wait and the
// destructor join every task, so that none outlives the group or the logger
// it writes to. A task ends at the end of what it reads; whoever owns the
// group ends the process that writes it first. One thread at a time.
class taskGroup {
 public:
  taskGroup() = default;
  ~taskGroup() { Wait(); }
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;

  void Go(std::function<void()> fn);
  void Wait();

 private:
  std::vector<std::jthread> tasks_;
};

// Adds to group one task that logs every line of reader at info level, with
// the stream's name as message and the line as "output" inside a group of
// that name (eachLine).
void writeToLog(const base::Context& ctx, taskGroup& group, const base::Logger& logger, std::string_view name,
                base::exec::PipePtr reader);

// Starts the prepared command with its output and error copied to the log and
// runs it to its end. A failed pipe or start is returned unlogged; a failed
// wait is logged as "wait" and returned once the copying tasks have ended.
base::Error runWithStdOutAndErrToLog(const base::Context& ctx, base::exec::Cmd& cmd, const base::Logger& logger);

// Kills the process and waits for it. A process that already was waited for
// gives the kill error, unlogged; an exit error counts as success; another
// wait failure is logged as "wait" and returned.
base::Error closeCommand(base::exec::Cmd& cmd, const base::Logger& logger);

// Called on the stream's reading task with each line and the stream's logger
// extended with "line".
using LineFunc = std::function<void(const std::string& line, const base::Logger& logger)>;

// One streaming run, owned by a stream record from its start to its Close.
// Destroying it closes it; a record whose line handler uses its own members
// declares the stream after them, so that the stream goes first.
class streamingExec {
 public:
  ~streamingExec();
  streamingExec(const streamingExec&) = delete;
  streamingExec& operator=(const streamingExec&) = delete;

  // Queues text for standard input, waiting until the writing task takes it;
  // fails with base::ErrClosed once the stream is closed.
  base::Error Send(std::string text);
  // closeCommand, then the input queue closes and both tasks are joined:
  // nothing of the stream outlives it. A second Close gives the kill error.
  base::Error Close();
  const base::Logger& logger() const { return logger_; }
  pid_t Pid() const { return cmd_.Pid(); }

 private:
  friend base::Result<std::unique_ptr<streamingExec>> startStreamingExec(std::string_view, base::Logger, LineFunc);
  streamingExec() = default;

  base::Logger logger_;
  base::exec::Cmd cmd_;
  base::Chan<std::string> write_;
  std::thread reader_;
  std::thread writer_;
};

// Starts the subcommand as a stream (no context, inherited environment,
// standard error discarded). A start failure is logged as "command start".
base::Result<std::unique_ptr<streamingExec>> startStreamingExec(std::string_view subcommand, base::Logger logger,
                                                                LineFunc onLine);

// Where WriteUserExecutable put the script.
struct UserExecutable {
  std::string dir;
  std::string file;
};

// Writes contents to "script.tmp" (mode 0770) in a new folder (mode 0700)
// "kivo.tarnwick.inline.<random number>" of the inline-script folder, both
// given to the named user. On failure the folder is removed again.
base::Result<UserExecutable> WriteUserExecutable(std::string_view contents, std::string_view user);

}  // namespace platform
