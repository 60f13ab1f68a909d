#include "platform/exec.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/format.h"
#include "base/filepath.h"
#include "base/random.h"
#include "base/strconv.h"
#include "platform/external/external.h"
#include "platform/platform.h"

namespace platform {

// lineScanner

std::optional<std::string> lineScanner::Next() {
  for (;;) {
    size_t nl = buf_.find('\n', start_);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(start_, nl - start_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start_ = nl + 1;
      return line;
    }
    if (eof_ || err_) {
      if (start_ < buf_.size() && !err_) {
        std::string line = buf_.substr(start_);
        start_ = buf_.size();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      return std::nullopt;
    }
    buf_.erase(0, start_);
    start_ = 0;
    if (buf_.size() >= kMaxLine) {
      err_ = base::New("bufio.Scanner: token too long");
      return std::nullopt;
    }
    size_t have = buf_.size();
    buf_.resize(kMaxLine);
    auto [n, err] = r_->Read(std::span<char>(buf_.data() + have, kMaxLine - have));
    buf_.resize(have + n);
    if (err == base::io::ErrEOF) {
      eof_ = true;
    } else if (err) {
      err_ = err;
    }
  }
}

void eachLine(const base::exec::PipePtr& reader, const std::function<void(const std::string&)>& fn) {
  lineScanner scan(reader);
  while (auto line = scan.Next()) fn(*line);
  // After an over-long line the rest of the stream is read and dropped:
  // closing the pipe instead would kill the child at its next write.
  if (scan.Err()) (void)base::io::Copy(base::io::Discard(), *reader);
}

// taskGroup

void taskGroup::Go(std::function<void()> fn) { tasks_.emplace_back(std::move(fn)); }

void taskGroup::Wait() {
  for (std::jthread& t : tasks_) {
    if (t.joinable()) t.join();
  }
  tasks_.clear();
}

void writeToLog(const base::Context& ctx, taskGroup& group, const base::Logger& logger, std::string_view name,
                base::exec::PipePtr reader) {
  group.Go([ctx, log = logger.WithGroup(std::string(name)), name = std::string(name), reader = std::move(reader)] {
    eachLine(reader, [&](const std::string& line) { log.Info(ctx, name, "output", line); });
  });
}

base::Error runWithStdOutAndErrToLog(const base::Context& ctx, base::exec::Cmd& cmd, const base::Logger& logger) {
  auto out = cmd.StdoutPipe();
  if (!out) return out.error();
  auto err = cmd.StderrPipe();
  if (!err) return err.error();
  QK_RETURN_IF_ERROR(cmd.Start());

  base::Logger log = logger.With("cmd", cmd.Args, "pid", static_cast<int64_t>(cmd.Pid()));
  log.Debug(ctx, "started");
  taskGroup group;
  writeToLog(ctx, group, log, "stderr", std::move(*err));
  writeToLog(ctx, group, log, "stdout", std::move(*out));

  log.Debug(ctx, "waiting for exit");
  if (base::Error werr = cmd.Wait()) {
    log.Error(ctx, "wait", "error", werr);
    return werr;
  }
  log.Debug(ctx, "waiting for output");
  group.Wait();
  const auto& st = *cmd.State();
  log.Info(ctx, "exited", "success", st.Success(), "user time", st.user_time, "system time", st.system_time);
  return base::Error();
}

base::Error closeCommand(base::exec::Cmd& cmd, const base::Logger& logger) {
  QK_RETURN_IF_ERROR(cmd.Kill());
  logger.Debug("close");
  base::Error err = cmd.Wait();
  if (!err || base::As<base::exec::ExitError>(err)) return base::Error();
  logger.Error("wait", "error", err);
  return err;
}

// streamingExec

streamingExec::~streamingExec() {
  if (reader_.joinable() || writer_.joinable()) (void)Close();
}

base::Error streamingExec::Send(std::string text) { return write_.Send(std::move(text)); }

base::Error streamingExec::Close() {
  base::Error err = closeCommand(cmd_, logger_);
  if (base::Is(err, base::exec::ErrProcessDone) && !reader_.joinable() && !writer_.joinable()) return err;
  write_.Close();
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) reader_.join();
  return err;
}

base::Result<std::unique_ptr<streamingExec>> startStreamingExec(std::string_view subcommand, base::Logger logger,
                                                                LineFunc onLine) {
  std::unique_ptr<streamingExec> s(new streamingExec());
  s->cmd_ = external::Command(subcommand);
  s->logger_ = logger;
  auto out = QK_TRY(s->cmd_.StdoutPipe());
  auto in = QK_TRY(s->cmd_.StdinPipe());
  if (base::Error err = s->cmd_.Start()) {
    logger.Error("command start", "error", err);
    return std::unexpected(err);
  }
  s->logger_ = logger.With("cmd", s->cmd_.Args, "pid", static_cast<int64_t>(s->cmd_.Pid()));

  s->reader_ = std::thread([out, log = s->logger_, onLine = std::move(onLine)] {
    eachLine(out, [&](const std::string& line) { onLine(line, log.With("line", line)); });
  });
  s->writer_ = std::thread([in, log = s->logger_, queue = s->write_] () mutable {
    while (auto text = queue.Receive()) {
      if (base::Error err = in->Write(*text).err) log.Error("stdin write", "error", err);
    }
    (void)in->Close();
  });
  s->logger_.Debug("started");
  return s;
}

// Inline scripts

base::Result<UserExecutable> WriteUserExecutable(std::string_view contents, std::string_view user) {
  auto account = QK_TRY(LookupUser(user));
  uint64_t uid = QK_TRY(base::ParseUint(account.Uid, 10, 32));

  std::string parent = external::System().InlineScripts;
  if (!parent.empty() && parent.back() != '/') parent += '/';
  std::string dir;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    uint32_t n = 0;
    std::string bytes = base::RandomBytes(sizeof n);
    std::memcpy(&n, bytes.data(), sizeof n);
    std::string candidate = parent + "kivo.tarnwick.inline." + std::to_string(n);
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      dir = candidate;
      break;
    }
    if (errno != EEXIST) return std::unexpected(base::OsError("mkdir", candidate, errno));
  }
  if (dir.empty()) return std::unexpected(base::Errorf("mkdir %s: too many collisions", parent));

  auto fail = [&](base::Error err) -> base::Result<UserExecutable> {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return std::unexpected(ec ? base::Join({err, base::OsError("remove", dir, ec.value())}) : err);
  };
  UserExecutable out{dir, dir + "/script.tmp"};
  int fd = ::open(out.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0770);
  if (fd < 0) return fail(base::OsError("open", out.file, errno));
  std::string_view rest = contents;
  while (!rest.empty()) {
    ssize_t w = ::write(fd, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int e = errno;
      ::close(fd);
      return fail(base::OsError("write", out.file, e));
    }
    rest.remove_prefix(static_cast<size_t>(w));
  }
  if (::close(fd) != 0) return fail(base::OsError("close", out.file, errno));
  for (const std::string* p : {&out.file, &dir}) {
    int rc;
    while ((rc = ::lchown(p->c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1))) != 0 && errno == EINTR) {
    }
    if (rc != 0) return fail(base::OsError("chown", *p, errno));
  }
  return out;
}

}  // namespace platform
