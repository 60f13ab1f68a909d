/*
 * Wraps a POSIX descriptor as a stream and turns failed system calls into errors that carry the
 * operation, the path and errno. A File owns its descriptor from construction until Close or the
 * destructor, and fd_ is -1 after Close, which later calls report as EBADF. Reads and writes
 * resume after a signal interrupts them. WriteFile runs the whole course: open, write, close.
 */
#include "base/io/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/filepath.h"

namespace base::io {

namespace {

FileMode modeOf(mode_t m) {
  // The nine permission bits carry over as they are; the file's kind and the three special bits
  // are mapped one by one to FileMode's own flags.
  uint32_t bits = m & 0777;
  switch (m & S_IFMT) {
    case S_IFDIR: bits |= FileMode::kDir; break;
    case S_IFLNK: bits |= FileMode::kSymlink; break;
    case S_IFBLK: bits |= FileMode::kDevice; break;
    case S_IFCHR: bits |= FileMode::kDevice | FileMode::kCharDevice; break;
    case S_IFIFO: bits |= FileMode::kNamedPipe; break;
    case S_IFSOCK: bits |= FileMode::kSocket; break;
    default: break;
  }
  if (m & S_ISUID) bits |= FileMode::kSetuid;
  if (m & S_ISGID) bits |= FileMode::kSetgid;
  if (m & S_ISVTX) bits |= FileMode::kSticky;
  return bits;
}

}  // namespace

Result<std::unique_ptr<File>> File::Open(std::string_view path) { return OpenFile(path, O_RDONLY); }

Result<std::unique_ptr<File>> File::Create(std::string_view path, FileMode perm) {
  return OpenFile(path, O_RDWR | O_CREAT | O_TRUNC, perm);
}

Result<std::unique_ptr<File>> File::OpenFile(std::string_view path, int flags, FileMode perm) {
  std::string p = QK_TRY(SyscallPath("open", path));
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from leaking into programs this process execs. An open
    // interrupted by a signal is simply tried again.
    fd = ::open(p.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(perm.Bits() & 07777));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  return std::unique_ptr<File>(new File(fd, std::move(p)));
}

File::~File() {
  // An error from this close is lost; a caller who needs to know must call Close first.
  if (fd_ >= 0) ::close(fd_);
}

IOResult File::Read(std::span<char> p) {
  if (fd_ < 0) return {0, OsError("read", path_, EBADF)};
  // Without this, read(2) would return 0 for an empty buffer and the code below would take that
  // for the end of the file.
  if (p.empty()) return {};
  while (true) {
    ssize_t n = ::read(fd_, p.data(), p.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {0, OsError("read", path_, errno)};
    if (n == 0) return {0, ErrEOF};
    return {static_cast<size_t>(n), {}};
  }
}

IOResult File::Write(std::string_view p) {
  if (fd_ < 0) return {0, OsError("write", path_, EBADF)};
  size_t done = 0;
  while (done < p.size()) {
    // Goes on where the last write stopped: if 10 bytes are given and 4 taken, the next call
    // offers the 6 from offset 4.
    ssize_t n = ::write(fd_, p.data() + done, p.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {done, OsError("write", path_, errno)};
    if (n == 0) return {done, ErrShortWrite};
    done += static_cast<size_t>(n);
  }
  return {done, {}};
}

Result<int64_t> File::Seek(int64_t offset, Whence whence) {
  int w = whence == Whence::kStart ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  off_t at = ::lseek(fd_, static_cast<off_t>(offset), w);
  if (at < 0) return std::unexpected(OsError("seek", path_, errno));
  return static_cast<int64_t>(at);
}

Result<FileInfo> File::Stat() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(OsError("stat", path_, errno));
  return FileInfo{filepath::Base(path_), static_cast<int64_t>(st.st_size), modeOf(st.st_mode),
                  Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

Error File::Close() {
  if (fd_ < 0) return OsError("close", path_, EBADF);
  int fd = fd_;
  // Cleared before the close, so that the destructor cannot close the same number again after
  // another open has reused it.
  fd_ = -1;
  // close(2) releases the descriptor even when it reports EINTR: no retry.
  if (::close(fd) != 0 && errno != EINTR) return OsError("close", path_, errno);
  return {};
}

Error WriteFile(std::string_view path, std::string_view bytes, FileMode perm) {
  auto file = QK_TRY(File::OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, perm));
  Error err = file->Write(bytes).err;
  // Closed even when the write failed; the write's error, being the earlier one, wins.
  Error closed = file->Close();
  return err ? err : closed;
}

}  // namespace base::io
