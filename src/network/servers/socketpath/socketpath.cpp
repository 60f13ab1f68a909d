#include "network/servers/socketpath/socketpath.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/filepath.h"
#include "base/format.h"

namespace network::servers::socketpath {
namespace {

const base::Error ErrMustBeDirectory = base::New("must be a directory");

// Creates path and its missing parents with mode 0755; an existing directory
// (also behind a link) is fine, an existing file of another kind is ENOTDIR.
// created tells whether path itself was made here.
base::Error makeDirectories(const std::string& path, bool& created) {
  created = false;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? base::Error() : base::OsError("mkdir", path, ENOTDIR);
  }
  std::string parent = base::filepath::Dir(path);
  bool parent_created = false;
  if (parent != path) QK_RETURN_IF_ERROR(makeDirectories(parent, parent_created));
  if (::mkdir(path.c_str(), 0755) == 0) {
    created = true;
    return base::Error();
  }
  int err = errno;
  // Made meanwhile by someone else: fine when it is a directory (and then
  // not ours).
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return base::Error();
  return base::OsError("mkdir", path, err);
}

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Whether a server still listens on the socket at path: it accepts a
// connection, or its backlog is full. A refused connection is a socket that
// its listener left behind. A path too long to connect to is nobody's
// address (no listener was bound to it by that name).
base::Result<bool> listening(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::OsError("socket", path, errno));
  int rc;
  while ((rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
  }
  int err = rc == 0 ? 0 : errno;
  ::close(fd);
  if (rc == 0 || err == EAGAIN) return true;
  if (err == ECONNREFUSED || err == ENOENT) return false;
  return std::unexpected(base::OsError("connect", path, err));
}

}  // namespace

base::Error Cleanup(std::string_view path) {
  std::string p = QK_TRY(base::SyscallPath("remove", path));
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return base::Error();
    return base::OsError("remove", p, errno);
  }
  if (!S_ISSOCK(st.st_mode)) return base::Errorf("remove %s: not a socket", p);
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return base::Error();
  return base::OsError("remove", p, errno);
}

base::Error Setup(std::string_view path) {
  if (!isAbsolute(path)) return base::Errorf("must be absolute: %q", path);
  std::string p = QK_TRY(base::SyscallPath("remove", path));
  struct stat st{};
  if (::lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && QK_TRY(listening(p)))
    return base::Errorf("remove %s: a server still listens on it", p);
  QK_RETURN_IF_ERROR(Cleanup(path));
  return mkdirAll(base::filepath::Dir(path));
}

base::Error mkdirAll(std::string_view dir) {
  if (!isAbsolute(dir)) return base::Errorf("must be absolute: %q", dir);
  std::string d = QK_TRY(base::SyscallPath("mkdir", dir));
  bool created = false;
  QK_RETURN_IF_ERROR(makeDirectories(d, created));

  int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A link (O_NOFOLLOW) or something that is no directory (O_DIRECTORY).
    if (err == ELOOP || err == ENOTDIR) return ErrMustBeDirectory;
    return base::OsError("open", d, err);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st{};
  if (::fstat(fd, &st) != 0) return base::OsError("stat", d, errno);
  if (!S_ISDIR(st.st_mode)) return ErrMustBeDirectory;
  // A folder others may write in (sticky like /tmp, or world-writable) is
  // shared: taking it over would lock every other user out of it.
  if (!created && (st.st_mode & (S_ISVTX | S_IWOTH)) != 0)
    return base::Errorf("must not be a shared directory: %q", d);
  // A folder that was there before and is not the daemon's own belongs to
  // whoever made it: its owner and mode stay.
  if (!created && base::filepath::Clean(d) != base::filepath::Clean(DedicatedFolder.Get())) return base::Error();

  int rc;
  while ((rc = ::fchown(fd, ::getuid(), static_cast<gid_t>(-1))) != 0 && errno == EINTR) {
  }
  if (rc != 0) return base::OsError("chown", d, errno);
  if ((st.st_mode & 0777) != 0755 && ::fchmod(fd, 0755) != 0) return base::OsError("chmod", d, errno);
  return base::Error();
}

}  // namespace network::servers::socketpath
