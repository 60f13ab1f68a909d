#include "executables/executables.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "base/exec/exec.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/os.h"
#include "base/strconv.h"
#include "base/utf8.h"
#include "common/specification/runtime/core/iterator.h"
#include "internal/safecast/safecast.h"
#include "internal/utilities.h"
#include "platform/exec.h"
#include "platform/external/external.h"
#include "platform/platform.h"
#include "platform/queries.h"

// Defined only by the object that every test binary links (see the header).
extern "C" bool qk_test_build() __attribute__((weak));

namespace executables {

const base::Error ErrOutsideStandIn = base::New("test build: outside the stand-in folder");

namespace detail {

bool TestBuild() { return qk_test_build != nullptr && qk_test_build(); }

namespace {

base::Result<std::string> Real(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::unexpected(base::OsError("realpath", p, errno));
  return std::string(buf);
}

}  // namespace

base::Error CheckStandIn(const std::string& program, const std::string& root) {
  if (!TestBuild()) return {};
  std::string standin = platform::external::Path();
  if (standin.empty() || standin.front() != '/') {
    return base::Errorf("%w: no stand-in folder is set (%q)", ErrOutsideStandIn, program);
  }
  auto real_standin = Real(standin);
  auto folder = Real(base::filepath::Dir(standin));
  if (!folder) return base::Errorf("%w: %w", ErrOutsideStandIn, folder.error());
  std::string full = root.empty() ? program : base::filepath::Join({root, program});
  auto real = Real(full);
  if (!real) return base::Errorf("%w: %w", ErrOutsideStandIn, real.error());
  if ((real_standin && *real == *real_standin) || real->starts_with(*folder + "/")) return {};
  return base::Errorf("%w: %q", ErrOutsideStandIn, *real);
}

namespace {

// Empties the folder open at fd (which it closes), entry by entry, never
// following a link: a name that is not a folder is unlinked, a folder is
// opened with O_NOFOLLOW (a link swapped in meanwhile is refused) and
// emptied in turn.
base::Error EmptyAt(int fd, const std::string& path, int depth) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return base::OsError("opendir", path, e);
  }
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  base::Error first;
  for (const auto& name : names) {
    std::string child = path + "/" + name;
    if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) {
      if (!first) first = base::OsError("unlinkat", child, errno);
      continue;
    }
    if (depth > 64) {
      if (!first) first = base::OsError("openat", child, ELOOP);
      continue;
    }
    int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (!first) first = base::OsError("openat", child, errno);
      continue;
    }
    if (base::Error err = EmptyAt(sub, child, depth + 1); err && !first) first = err;
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first) {
      first = base::OsError("unlinkat", child, errno);
    }
  }
  ::closedir(d);
  return first;
}

}  // namespace

base::Error RemoveAllNoFollow(const std::string& dir) {
  std::string parent = base::filepath::Dir(dir);
  std::string name = base::filepath::Base(dir);
  int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0) return base::OsError("open", parent, errno);
  base::Error err;
  int fd = ::openat(pfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Gone already, or not a folder (a link in its place): unlink the name.
    if (errno != ENOENT && ::unlinkat(pfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      err = base::OsError("unlinkat", dir, errno);
    }
  } else {
    err = EmptyAt(fd, dir, 0);
    if (::unlinkat(pfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !err) {
      err = base::OsError("unlinkat", dir, errno);
    }
  }
  ::close(pfd);
  return err;
}

}  // namespace detail

namespace {

using common::specification::runtime::WalkIterator;

base::Result<uint32_t> ParseId(std::string_view text) {
  auto v = base::ParseUint(text, 10, 64);
  if (!v) return std::unexpected(v.error());
  return internal::safecast::Cast<uint32_t>(*v);
}

void AppendUTF16(std::string& out, std::string_view text, bool little) {
  auto put = [&](uint16_t unit) {
    char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xff);
    if (little) {
      out += lo;
      out += hi;
    } else {
      out += hi;
      out += lo;
    }
  };
  while (!text.empty()) {
    auto [r, size] = base::DecodeRune(text);
    text.remove_prefix(size);
    if (r >= 0x10000) {
      char32_t v = r - 0x10000;
      put(static_cast<uint16_t>(0xD800 + (v >> 10)));
      put(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      put(static_cast<uint16_t>(r));
    }
  }
}

// A name's last entry wins, in the place of that last entry.
std::vector<std::string> DedupEnv(const std::vector<std::string>& env) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    std::string key = it->substr(0, it->find('='));
    if (seen.insert(key).second) out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// An output file, kept open by this process for the life of the process.
class File {
 public:
  File() = default;
  ~File() { (void)Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  base::Error Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    path_ = path;
    if (fd_ < 0) return base::OsError("open", path, errno);
    return {};
  }
  base::Error Close() {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return base::OsError("close", path_, errno);
    return {};
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

class Process final : public Started {
 public:
  const std::vector<std::string>& Args() const override { return cmd.Args; }
  pid_t Pid() const override { return cmd.Pid(); }

  Exit Wait() override {
    logger.Debug("waiting for exit");
    base::Error err = internal::LogLengthyProcess(base::Background(), logger, "waiting for executable",
                                                  [&] { return cmd.Wait(); });
    if (err) logger.Error("wait", "error", err);
    bool success = cmd.State() && cmd.State()->Success() && !err;
    base::Duration user, system;
    if (cmd.State()) {
      user = cmd.State()->user_time;
      system = cmd.State()->system_time;
    }
    logger.Info("exited", "success", success, "user time", user, "system time", system);
    Release();
    return {success, err};
  }

  // Closes the output files, then removes the script's folder.
  void Release() {
    for (File* f : {&out, &errs}) {
      if (base::Error err = f->Close()) logger.Error("close redirect", "error", err);
    }
    if (!script_dir.empty()) {
      if (base::Error err = detail::RemoveAllNoFollow(script_dir)) {
        logger.Error("remove all", "path", script_dir, "error", err);
      }
      script_dir.clear();
    }
  }

  ~Process() override { Release(); }

  base::exec::Cmd cmd;
  base::Logger logger;
  File out, errs;
  std::string script_dir;
};

// Reads a collection to its end as texts or records, closing it afterwards.
template <class T, class F>
base::Error Walk(const base::Context& ctx, const specification::Collection& c, const base::Logger& logger,
                 std::string_view name, F&& fn) {
  if (!c) return {};
  base::Error err = WalkIterator<T>(ctx, *c, std::forward<F>(fn));
  internal::DeferClose(ctx, *c, logger, name);
  return err;
}

base::Error SetPlatformAttributes(base::exec::Cmd& cmd, const specification::External& external,
                                  const base::Logger& logger) {
  auto root = external.RootDirectory();
  if (root.err) return root.err;
  if (root.value) cmd.Chroot = *root.value;
  auto user = external.User();
  if (user.err) return user.err;
  auto group = external.Group();
  if (group.err) return group.err;

  auto account = platform::LookupUser(user.value.value_or(""));
  if (!account) return account.error();
  base::exec::Credential cred;
  cred.Uid = QK_TRY(ParseId(account->Uid));
  cred.Gid = QK_TRY(ParseId(account->Gid));
  if (group.value && !group.value->empty()) {
    std::vector<char> buf(16384);
    struct group g{};
    struct group* found = nullptr;
    int rc = ::getgrnam_r(group.value->c_str(), &g, buf.data(), buf.size(), &found);
    if (rc != 0) return base::Errorf("group: lookup groupname %s: %w", *group.value, base::MakeErrno(rc));
    if (!found) return base::Errorf("group: unknown group %s", *group.value);
    cred.Gid = QK_TRY(ParseId(std::to_string(found->gr_gid)));
  }
  if (::geteuid() == 0) {
    // The account's own groups, as a log-in would set them; never this
    // process's.
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    gid_t primary = static_cast<gid_t>(QK_TRY(ParseId(account->Gid)));
    while (::getgrouplist(account->Username.c_str(), primary, groups.data(), &n) < 0) {
      groups.resize(static_cast<size_t>(n) * 2);
      n = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<size_t>(n));
    cred.Groups.assign(groups.begin(), groups.end());
  } else {
    cred.NoSetGroups = true;
  }
  logger.Debug("executable platform attributes", "user", cred.Uid, "group", cred.Gid);
  cmd.Credential = std::move(cred);
  return {};
}

}  // namespace

base::Result<std::string> encodeAs(std::string_view text, std::optional<specification::Encoding> encoding) {
  int64_t code = encoding ? encoding->code : 2;
  std::string out;
  switch (code) {
    case 1:
      out = "\xEF\xBB\xBF";
      out += text;
      return out;
    case 2:
      return std::string(text);
    case 3:
      out = "\xFE\xFF";
      AppendUTF16(out, text, false);
      return out;
    case 4:
      AppendUTF16(out, text, false);
      return out;
    case 5:
      out = "\xFF\xFE";
      AppendUTF16(out, text, true);
      return out;
    case 6:
      AppendUTF16(out, text, true);
      return out;
    default:
      return std::unexpected(base::Errorf("unknown inline script encoding: %v", encoding->String()));
  }
}

base::Result<std::unique_ptr<Started>> Start(const base::Context& ctx,
                                             const std::shared_ptr<specification::External>& external,
                                             const base::Logger& logger) {
  auto p = std::make_unique<Process>();
  // From the script's folder on, every way out releases what was made (the
  // process record's destructor).
  p->logger = logger;
  auto user = external->User();
  if (user.err) return std::unexpected(user.err);
  std::string account = user.value.value_or("");

  std::string program;
  auto kind = external->Type_();
  if (auto exe = std::dynamic_pointer_cast<specification::ExternalExecutable>(kind)) {
    auto path = exe->Executable();
    if (path.err) return std::unexpected(path.err);
    program = path.value.value_or("");
  } else if (auto in = std::dynamic_pointer_cast<specification::ExternalInline>(kind)) {
    auto text = in->Inline();
    if (text.err) return std::unexpected(text.err);
    auto enc = in->Encoding();
    if (enc.err) return std::unexpected(enc.err);
    auto bytes = QK_TRY(encodeAs(text.value.value_or(""), enc.value));
    platform::UserExecutable written = QK_TRY(platform::WriteUserExecutable(bytes, account));
    p->script_dir = written.dir;
    program = written.file;
  } else {
    return std::unexpected(base::New("unsupported type"));
  }

  std::vector<std::string> args{program};
  auto arguments = external->Arguments(ctx);
  if (arguments.err) return std::unexpected(arguments.err);
  QK_RETURN_IF_ERROR(Walk<std::string>(ctx, arguments.value.value_or(nullptr), logger, "arguments",
                                       [&](std::string a) -> base::Error {
                                         args.push_back(std::move(a));
                                         return {};
                                       }));
  if (program.find('/') == std::string::npos) {
    const char* own = std::getenv("PATH");
    program = QK_TRY(base::exec::LookPath(program, own ? own : ""));
  }
  base::exec::Cmd& cmd = p->cmd;
  cmd = base::exec::Command(program);
  cmd.Args = std::move(args);

  auto wd = external->WorkingDirectory();
  if (wd.err) return std::unexpected(wd.err);
  cmd.Dir = wd.value.value_or("/");

  std::vector<std::string> env;
  const char* tmp = std::getenv("TMPDIR");
  env.push_back(std::string("TMPDIR=") + (tmp && *tmp ? tmp : "/tmp"));
  auto found = platform::LookupUser(account);
  if (!found) return std::unexpected(found.error());
  env.push_back("USER=" + found->Username);
  env.push_back("LOGNAME=" + found->Username);
  env.push_back("HOME=" + found->HomeDir);
  for (auto& line : QK_TRY(platform::UserEnvironment(ctx, account))) env.push_back(std::move(line));
  auto additional = external->AdditionalEnvironment(ctx);
  if (additional.err) return std::unexpected(additional.err);
  QK_RETURN_IF_ERROR(Walk<std::shared_ptr<specification::EnvironmentVariable>>(
      ctx, additional.value.value_or(nullptr), logger, "additional environment",
      [&](const std::shared_ptr<specification::EnvironmentVariable>& v) -> base::Error {
        auto name = v->Name();
        if (name.err) return name.err;
        auto value = v->Value();
        if (value.err) return value.err;
        env.push_back(name.value.value_or("") + "=" + value.value.value_or(""));
        return {};
      }));
  cmd.Env = DedupEnv(env);

  QK_RETURN_IF_ERROR(SetPlatformAttributes(cmd, *external, logger));

  auto out = external->RedirectStandardOut();
  if (out.err) return std::unexpected(out.err);
  if (out.value) {
    QK_RETURN_IF_ERROR(p->out.Open(*out.value));
    cmd.Stdout = base::exec::Redirect::kFile;
    cmd.StdoutFile = p->out.fd();
  }
  auto errs = external->RedirectStandardError();
  if (errs.err) return std::unexpected(errs.err);
  if (errs.value) {
    QK_RETURN_IF_ERROR(p->errs.Open(*errs.value));
    cmd.Stderr = base::exec::Redirect::kFile;
    cmd.StderrFile = p->errs.fd();
  }

  QK_RETURN_IF_ERROR(detail::CheckStandIn(cmd.Path, cmd.Chroot));
  QK_RETURN_IF_ERROR(cmd.Start());
  p->logger = logger.With("cmd", cmd.Args, "pid", static_cast<int64_t>(cmd.Pid()));
  logger.Info("started", "cmd", cmd.Args, "pid", static_cast<int64_t>(cmd.Pid()));
  return std::unique_ptr<Started>(std::move(p));
}

// Unique

std::string Unique::Next() { return prefix_ + std::to_string(++counter_); }

// Executables

Executables::Executables(broadcast::BroadcastController* bc, base::Logger logger)
    : broadcast_(bc), logger_(std::move(logger)) {}

Executables::~Executables() {
  std::lock_guard lock(mu_);
  for (auto& w : waiters_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

base::Result<std::string> Executables::CreateProcess(const base::Context& ctx,
                                                     const std::shared_ptr<specification::External>& external) {
  auto started = QK_TRY(Start(ctx, external, logger_));
  std::string id = unique_.Next();
  broadcast_->Post(ctx, this, kDidLaunch, broadcast::Info{{std::string(kSignature), id}});

  std::lock_guard lock(mu_);
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  auto w = std::make_shared<Waiter>();
  waiters_.push_back(w);
  w->thread = std::thread([this, w, id, process = std::shared_ptr<Started>(std::move(started))] {
    Exit exit = process->Wait();
    if (exit.err) logger_.Error("executable failed", "error", exit.err);
    broadcast_->Post(base::Background(), this, kDidExit,
                     broadcast::Info{{std::string(kSignature), id}, {std::string(kExitSuccess), exit.success}},
                     {broadcast::kPostOptionDelayed});
    w->done = true;
  });
  return id;
}

}  // namespace executables
