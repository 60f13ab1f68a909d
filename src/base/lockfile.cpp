/*
 * Takes a POSIX write lock on a pid file and hands the open descriptor to a FileLock, whose
 * destructor empties and closes it. The file's content is touched only after the lock is won, so a
 * refused caller leaves the holder's id readable.
 */
#include "base/lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/filepath.h"
#include "base/format.h"

namespace base {

std::string HeldError::Message() const { return Sprintf("lock %s: held by process %d", path, pid); }

FileLock::~FileLock() {
  // The id would outlive the process and mislead a reader.
  (void)::ftruncate(fd_, 0);
  ::close(fd_);
}

Result<std::unique_ptr<FileLock>> LockFile(std::string_view path) {
  std::string p = QK_TRY(SyscallPath("open", path));
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(OsError("open", p, errno));
  // The error argument is built before this runs, so close cannot disturb the errno it reports.
  auto fail = [&](Error err) -> Result<std::unique_ptr<FileLock>> {
    ::close(fd);
    return std::unexpected(err);
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(OsError("stat", p, errno));
  if (!S_ISREG(st.st_mode)) return fail(Errorf("lock %s: not a regular file", p));
  // The holder may let go between a refused lock and the question who holds
  // it: then the lock is tried again.
  for (int attempt = 0;; ++attempt) {
    // Start and length stay zero, which locks the whole file however long it grows.
    struct flock want{};
    want.l_type = F_WRLCK;
    want.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &want) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EACCES) return fail(OsError("lock", p, err));
    struct flock held{};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &held) != 0) return fail(OsError("lock", p, errno));
    // F_GETLK overwrites held with the conflicting lock, or sets F_UNLCK if there is none any
    // more.
    if (held.l_type != F_UNLCK) return fail(MakeError<HeldError>(p, held.l_pid));
    // The ninth round (attempt 8) gives up with the refusal's own errno; rounds interrupted by a
    // signal count too.
    if (attempt >= 8) return fail(OsError("lock", p, err));
  }
  std::string id = Sprintf("%d\n", static_cast<int>(::getpid()));
  if (::ftruncate(fd, 0) != 0) return fail(OsError("truncate", p, errno));
  if (::pwrite(fd, id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) return fail(OsError("write", p, errno));
  return std::unique_ptr<FileLock>(new FileLock(std::move(p), fd));
}

}  // namespace base
