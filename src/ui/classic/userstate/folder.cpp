/*
 * Makes openat2, renameat and unlinkat calls relative to a folder's descriptor and turns their
 * failures into errors that carry the operation and the name. openFolder can supply that
 * descriptor, and removeBeneath relies on openBeneath to reach the parent of a nested name.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/filepath.h"
#include "ui/classic/userstate/folder_internal.h"

namespace ui::classic::userstate::detail {

base::Result<FilePtr> openFolder(const std::string& path) {
  return base::io::File::OpenFile(path, O_RDONLY | O_DIRECTORY);
}

base::Result<FilePtr> openBeneath(int dirFd, std::string_view name, int flags, mode_t mode) {
  std::string n = QK_TRY(base::SyscallPath("open", name));
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2, unlike open, rejects a nonzero mode with EINVAL when the flags create nothing, so the
  // mode is dropped without O_CREAT.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  // Both errors are transient: a signal interrupted the call, or a concurrent rename or mount kept
  // the kernel from vouching for a ".." step.
  do {
    fd = ::syscall(SYS_openat2, dirFd, n.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd < 0) return std::unexpected(base::OsError("open", name, errno));
  return base::io::File::FromFd(static_cast<int>(fd), std::string(name));
}

base::Error renameBeneath(int dirFd, const std::string& from, const std::string& to) {
  // Both names are plain file names of the folder itself (no "/"), so
  // renameat resolves nothing outside it; a symbolic link named `to` is
  // replaced, never followed.
  if (from.find('/') != std::string::npos || to.find('/') != std::string::npos) {
    return base::OsError("rename", to, EINVAL);
  }
  if (::renameat(dirFd, from.c_str(), dirFd, to.c_str()) != 0) return base::OsError("rename", to, errno);
  return {};
}

base::Error removeBeneath(int dirFd, const std::string& name) {
  const auto slash = name.rfind('/');
  // Owns the descriptor that at refers to, so it must live until after unlinkat.
  FilePtr parent;
  int at = dirFd;
  std::string last = name;
  if (slash != std::string::npos) {
    parent = QK_TRY(openBeneath(dirFd, name.substr(0, slash), O_RDONLY | O_DIRECTORY));
    at = parent->Fd();
    last = name.substr(slash + 1);
  }
  // A name ending in "/" leaves last empty and is refused here.
  if (last.empty() || last == "." || last == "..") return base::OsError("remove", name, EINVAL);
  if (::unlinkat(at, last.c_str(), 0) != 0) return base::OsError("remove", name, errno);
  return {};
}

}  // namespace ui::classic::userstate::detail
