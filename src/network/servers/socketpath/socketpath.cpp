#include "network/servers/socketpath/socketpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/filepath.h"

namespace network::servers::socketpath {
namespace {

const base::Error ErrMustBeDirectory = base::New("must be a directory");

// Creates path and its missing parents with mode 0755; an existing directory
// (also behind a link) is fine, an existing file of another kind is ENOTDIR.
base::Error makeDirectories(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? base::Error() : base::OsError("mkdir", path, ENOTDIR);
  }
  std::string parent = base::filepath::Dir(path);
  if (parent != path) QK_RETURN_IF_ERROR(makeDirectories(parent));
  if (::mkdir(path.c_str(), 0755) == 0) return base::Error();
  int err = errno;
  // Made meanwhile by someone else: fine when it is a directory.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return base::Error();
  return base::OsError("mkdir", path, err);
}

}  // namespace

base::Error Cleanup(std::string_view path) {
  std::string p(path);
  if (::unlink(p.c_str()) == 0) return base::Error();
  int err = errno;
  if (::rmdir(p.c_str()) == 0) return base::Error();
  // rmdir of a file gives ENOTDIR, so any other rmdir failure is the real one.
  if (errno != ENOTDIR) err = errno;
  if (err == ENOENT) return base::Error();
  return base::OsError("remove", p, err);
}

base::Error Setup(std::string_view path) {
  QK_RETURN_IF_ERROR(Cleanup(path));
  return mkdirAll(base::filepath::Dir(path));
}

base::Error mkdirAll(std::string_view dir) {
  std::string d(dir);
  QK_RETURN_IF_ERROR(makeDirectories(d));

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

  int rc;
  while ((rc = ::fchown(fd, ::getuid(), static_cast<gid_t>(-1))) != 0 && errno == EINTR) {
  }
  if (rc != 0) return base::OsError("chown", d, errno);
  if ((st.st_mode & 0777) != 0755 && ::fchmod(fd, 0755) != 0) return base::OsError("chmod", d, errno);
  return base::Error();
}

}  // namespace network::servers::socketpath
