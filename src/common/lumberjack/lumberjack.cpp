#include "common/lumberjack/lumberjack.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/time.h"

namespace common::lumberjack {

namespace {

constexpr int64_t kMegabyte = 1024 * 1024;
constexpr int64_t kDefaultMaxSize = 100;
constexpr std::string_view kBackupTimeFormat = "2006-01-02T15-04-05.000";
constexpr std::string_view kCompressSuffix = ".gz";
// Ends the default file's name: "<program>-lumberjack.log".
constexpr std::string_view kDefaultSuffix = "-lumberjack.log";

using base::OsError;

// "rename <from> <to>: <cause>".
base::Error RenameError(std::string_view from, std::string_view to, int errnum) {
  return OsError("rename", std::string(from) + " " + std::string(to), errnum);
}

std::string Join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Creates dir and its parents with the given mode.
int MkdirAll(const std::string& dir, mode_t mode) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::string parent = DirOf(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (int err = MkdirAll(parent, mode)) return err;
  }
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Writes all of data to fd; gives 0 or the errno of the failure.
int WriteAll(int fd, const char* data, size_t len, size_t* written) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd, data + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = done;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  if (written) *written = done;
  return 0;
}

// Newest time stamp first.
void SortByFormatTime(std::vector<logInfo>& files) {
  std::sort(files.begin(), files.end(),
            [](const logInfo& a, const logInfo& b) { return a.timestamp.After(b.timestamp); });
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The time stamp of a backup named prefix + time + ext.
base::Result<base::Time> timeFromName(std::string_view name, std::string_view prefix, std::string_view ext) {
  if (!name.starts_with(prefix)) return std::unexpected(base::New("mismatched prefix"));
  if (!EndsWith(name, ext) || name.size() < prefix.size() + ext.size()) {
    return std::unexpected(base::New("mismatched extension"));
  }
  std::string_view ts = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
  return base::Parse(kBackupTimeFormat, ts);
}

// Gzips src into dst (dst's mode is src's), then removes src.
base::Error compressLogFile(const std::string& src, const std::string& dst, const PermissionsFunc& permissions) {
  int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return base::Errorf("failed to open log file: %v", OsError("open", src, errno));
  struct stat st;
  if (fstat(in, &st) != 0) {
    base::Error err = OsError("stat", src, errno);
    ::close(in);
    return base::Errorf("failed to stat log file: %v", err);
  }
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    base::Error err = OsError("open", dst, errno);
    ::close(in);
    return base::Errorf("failed to open compressed log file: %v", err);
  }
  if (permissions) {
    if (base::Error err = permissions(dst)) {
      ::close(in);
      ::close(out);
      return err;
    }
  }

  base::Error failure;
  z_stream zs{};
  // 15 window bits plus 16: a gzip wrapper with an empty header (no name, no
  // modification time).
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    failure = base::New("gzip: cannot initialise the compressor");
  } else {
    std::vector<char> inbuf(64 * 1024), outbuf(64 * 1024);
    bool done = false;
    while (!failure && !done) {
      ssize_t n = ::read(in, inbuf.data(), inbuf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = OsError("read", src, errno);
        break;
      }
      zs.next_in = reinterpret_cast<Bytef*>(inbuf.data());
      zs.avail_in = static_cast<uInt>(n);
      int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
      do {
        zs.next_out = reinterpret_cast<Bytef*>(outbuf.data());
        zs.avail_out = static_cast<uInt>(outbuf.size());
        int rc = deflate(&zs, flush);
        if (rc == Z_STREAM_ERROR) {
          failure = base::New("gzip: stream error");
          break;
        }
        size_t have = outbuf.size() - zs.avail_out;
        if (int e = WriteAll(out, outbuf.data(), have, nullptr)) {
          failure = OsError("write", dst, e);
          break;
        }
        if (rc == Z_STREAM_END) done = true;
      } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
  }
  // The backup goes only once its compressed twin is safely on disk.
  if (!failure && fsync(out) != 0) failure = OsError("sync", dst, errno);
  if (::close(out) != 0 && !failure) failure = OsError("close", dst, errno);
  ::close(in);
  if (!failure && ::unlink(src.c_str()) != 0) failure = OsError("remove", src, errno);
  if (failure) {
    ::unlink(dst.c_str());
    return base::Errorf("failed to compress log file: %w", failure);
  }
  return {};
}

}  // namespace

Logger::~Logger() {
  {
    std::lock_guard lock(mu_);
    // Nobody is left to hear of a failed close; Close reports it to a caller
    // that wants to know.
    (void)close();
  }
  if (stopMill_) stopMill_();
  if (millThread_.joinable()) millThread_.join();
}

int64_t Logger::max() const {
  if (MaxSize == 0) return kDefaultMaxSize * kMegabyte;
  return static_cast<int64_t>(MaxSize) * kMegabyte;
}

std::string Logger::filename() const {
  if (!Filename.empty()) return Filename;
  const char* tmp = getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  return Join(dir, std::string(program_invocation_short_name) + std::string(kDefaultSuffix));
}

std::string Logger::dir() const { return DirOf(filename()); }

std::pair<std::string, std::string> Logger::prefixAndExt() const {
  std::string name = BaseOf(filename());
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {name + "-", ""};
  return {name.substr(0, dot) + "-", name.substr(dot)};
}

base::Time Logger::now() const { return Clock ? Clock->Now() : base::SystemClock()->Now(); }

base::Error Logger::applyPermissions(const std::string& path) const {
  if (!Permissions) return {};
  return Permissions(path);
}

base::io::IOResult Logger::Write(std::string_view p) {
  std::lock_guard lock(mu_);
  auto len = static_cast<int64_t>(p.size());
  if (len > max()) {
    return {0, base::Errorf("write length %d exceeds maximum file size %d", len, max())};
  }
  if (fd_ < 0) {
    if (base::Error err = openExistingOrNew(p.size())) return {0, err};
  }
  if (size_ + len > max()) {
    if (base::Error err = rotate()) return {0, err};
  }
  size_t written = 0;
  int e = WriteAll(fd_, p.data(), p.size(), &written);
  size_ += static_cast<int64_t>(written);
  if (e) return {written, OsError("write", filename(), e)};
  return {written, {}};
}

base::Error Logger::Rotate() {
  std::lock_guard lock(mu_);
  return rotate();
}

base::Error Logger::Close() {
  std::lock_guard lock(mu_);
  return close();
}

base::Error Logger::close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return OsError("close", filename(), errno);
  return {};
}

base::Error Logger::rotate() {
  QK_RETURN_IF_ERROR(close());
  QK_RETURN_IF_ERROR(openNew());
  mill();
  return {};
}

base::Error Logger::openExistingOrNew(size_t writeLen) {
  // The system would open the name only up to a NUL byte: another file.
  QK_RETURN_IF_ERROR(base::SyscallPath("open", filename()));
  mill();
  std::string name = filename();
  struct stat st;
  int rc = noFollow() ? lstat(name.c_str(), &st) : stat(name.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT) return openNew();
    return base::Errorf("error getting log file info: %s", OsError(noFollow() ? "lstat" : "stat", name, errno));
  }
  if (st.st_size + static_cast<int64_t>(writeLen) >= max()) return rotate();

  int flags = O_APPEND | O_WRONLY | O_CLOEXEC | (noFollow() ? O_NOFOLLOW : 0);
  int fd = ::open(name.c_str(), flags, 0644);
  if (fd < 0) return openNew();
  struct stat opened;
  // In the shared temporary folder, a file someone else made is not ours to
  // append to: move it aside like any file that cannot be opened.
  if (fstat(fd, &opened) != 0 || (noFollow() && opened.st_uid != geteuid())) {
    ::close(fd);
    return openNew();
  }
  fd_ = fd;
  size_ = opened.st_size;
  QK_RETURN_IF_ERROR(applyPermissions(dir()));
  return applyPermissions(name);
}

base::Error Logger::openNew() {
  QK_RETURN_IF_ERROR(base::SyscallPath("open", filename()));
  std::string name = filename();
  if (int e = MkdirAll(dir(), 0755)) {
    return base::Errorf("can't make directories for new logfile: %s", OsError("mkdir", dir(), e));
  }

  mode_t mode = 0640;
  struct stat st;
  int rc = noFollow() ? lstat(name.c_str(), &st) : stat(name.c_str(), &st);
  if (rc == 0) {
    mode = st.st_mode & 0777;
    // Two rotations within one millisecond would give the same backup name:
    // move the time stamp on until the name (and its gzipped form) is free.
    base::Time t = now();
    for (;;) {
      std::string backup = backupName(t);
      if (!Exists(backup) && !Exists(backup + std::string(kCompressSuffix))) {
        if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) break;
        if (errno == EEXIST) {
          t = t.Add(base::Millisecond);
          continue;
        }
        if (errno != EINVAL && errno != ENOSYS) {
          return base::Errorf("can't rename log file: %s", RenameError(name, backup, errno));
        }
        // A file system without no-replace renames: the name was checked free.
        if (::rename(name.c_str(), backup.c_str()) == 0) break;
        return base::Errorf("can't rename log file: %s", RenameError(name, backup, errno));
      }
      t = t.Add(base::Millisecond);
    }
  }

  // The default file's name was just made free: create it afresh rather than
  // open whatever may have appeared there since.
  int flags = O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | (noFollow() ? O_NOFOLLOW | O_EXCL : 0);
  int fd = ::open(name.c_str(), flags, mode);
  if (fd < 0) return base::Errorf("can't open new logfile: %s", OsError("open", name, errno));
  // The creation mode passes through the umask; the old file's mode is kept
  // exactly.
  if (fchmod(fd, mode) != 0) {
    base::Error err = OsError("chmod", name, errno);
    ::close(fd);
    return base::Errorf("can't open new logfile: %s", err);
  }
  fd_ = fd;
  size_ = 0;
  // A file created here does not inherit what the hook gave its predecessor.
  return applyPermissions(name);
}

std::string Logger::backupName(const base::Time& t) const {
  auto [prefix, ext] = prefixAndExt();
  base::Time stamp = LocalTime ? t.Local() : t.UTC();
  return Join(dir(), base::Sprintf("%s%s%s", prefix, stamp.Format(kBackupTimeFormat), ext));
}

base::Result<std::vector<logInfo>> Logger::oldLogFiles() const {
  std::string folder = dir();
  auto [prefix, ext] = prefixAndExt();
  DIR* d = opendir(folder.c_str());
  if (!d) return std::unexpected(base::Errorf("can't read log file directory: %s", OsError("open", folder, errno)));
  std::vector<logInfo> files;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Only plain files: never a folder, and never what a link points to.
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (auto t = timeFromName(name, prefix, ext)) {
      files.push_back({*t, name});
    } else if (auto tz = timeFromName(name, prefix, ext + std::string(kCompressSuffix))) {
      files.push_back({*tz, name});
    }
  }
  closedir(d);
  SortByFormatTime(files);
  return files;
}

void Logger::mill() {
  std::call_once(startMill_, [this] {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    stopMill_ = cancel;
    millThread_ = std::jthread([this, ctx = ctx] { millRun(ctx); });
  });
  millCh_.TrySend(true);
}

void Logger::millRun(base::Context ctx) {
  // The mill runs behind the writes and has nobody to report to: a backup it
  // could not remove or compress is tried again after the next rotation.
  while (millCh_.Receive(ctx)) (void)millRunOnce();
}

base::Error Logger::millRunOnce() {
  if (MaxBackups <= 0 && MaxAge <= 0 && !Compress) return {};

  std::vector<logInfo> files = QK_TRY(oldLogFiles());
  std::string folder = dir();

  std::vector<logInfo> remove;
  if (MaxBackups > 0 && static_cast<size_t>(MaxBackups) < files.size()) {
    // A backup and its compressed twin count as one and share one fate.
    std::map<std::string, bool> kept;
    std::vector<logInfo> remaining;
    for (auto& f : files) {
      std::string name = f.name;
      if (EndsWith(name, kCompressSuffix)) name.resize(name.size() - kCompressSuffix.size());
      auto it = kept.find(name);
      if (it == kept.end()) {
        it = kept.emplace(name, kept.size() < static_cast<size_t>(MaxBackups)).first;
      }
      if (it->second) {
        remaining.push_back(f);
      } else {
        remove.push_back(f);
      }
    }
    files = std::move(remaining);
  }
  if (MaxAge > 0) {
    base::Time cutoff = now().Add(-base::Hour * (24 * static_cast<int64_t>(MaxAge)));
    std::vector<logInfo> remaining;
    for (auto& f : files) {
      if (f.timestamp.Before(cutoff)) {
        remove.push_back(f);
      } else {
        remaining.push_back(f);
      }
    }
    files = std::move(remaining);
  }
  std::vector<logInfo> compress;
  if (Compress) {
    for (auto& f : files) {
      if (!EndsWith(f.name, kCompressSuffix)) compress.push_back(f);
    }
  }

  base::Error first;
  for (auto& f : remove) {
    std::string path = Join(folder, f.name);
    if (::unlink(path.c_str()) != 0 && !first) first = OsError("remove", path, errno);
  }
  for (auto& f : compress) {
    std::string path = Join(folder, f.name);
    base::Error err = compressLogFile(path, path + std::string(kCompressSuffix), Permissions);
    if (err && !first) first = err;
  }
  return first;
}

}  // namespace common::lumberjack
