/*
 * Marshals tool requests into configuration text and writes it either to a place the caller names
 * or into the daemon's own folder. The in-place path checks for root, opens the folder, writes the
 * file relative to that open folder, and signals the daemon last. Each step returns on failure, so
 * the signal is sent only after a complete write. Helpers that fail close the descriptors they
 * opened.
 */
#include "cmd/fileconfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/exec/exec.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/mkdir.h"
#include "base/os.h"
#include "base/user.h"

namespace cmd {

base::Setting<FileConfigurationPaths> FileConfigurationSettings{FileConfigurationPaths{}};

namespace {

constexpr std::string_view kFileName = "qkd.plist";
constexpr std::string_view kDaemonName = "kivo.tarnwick.qkd";

// Writes all of bytes to fd, then closes it.
base::Error writeAndClose(int fd, const std::string& path, std::string_view bytes) {
  base::io::FdWriter out(fd);
  base::Error err = out.Write(bytes).err;
  // The descriptor is closed even after a failed write, and the write's error is the one kept. A
  // close error counts only when the write succeeded.
  if (::close(fd) != 0 && !err) err = base::OsError("close", path, errno);
  return err;
}

// The configuration folder made, opened without following a link, and set
// to 0750 and owner 0 through its descriptor.
base::Result<int> openFolder(const std::string& folder) {
  QK_RETURN_IF_ERROR(base::MkdirAll(folder, 0750));
  // Later changes go through this descriptor, so swapping the name for another folder cannot
  // redirect them.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::OsError("open", folder, errno));
  auto fail = [&](std::string_view op) -> base::Result<int> {
    // The close below may change errno, so it is saved first.
    int e = errno;
    ::close(fd);
    return std::unexpected(base::OsError(op, folder, e));
  };
  // The mode given to mkdir is cut by the umask and does nothing for an existing folder; fchmod
  // sets exactly 0750 in both cases.
  if (::fchmod(fd, 0750) != 0) return fail("chmod");
  int rc;
  do {
    // A group of -1 leaves the folder's group as it is.
    rc = ::fchown(fd, 0, static_cast<gid_t>(-1));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail("chown");
  return fd;
}

// "qkd.plist" in the open folder: a new file 0640, an existing regular file
// truncated; a link or any other kind of file refused before any change.
base::Error writeConfiguration(int dir, const std::string& path, std::string_view bytes) {
  // O_TRUNC is left out so that nothing is emptied before the type check below. O_NONBLOCK makes a
  // FIFO without a reader fail at once instead of hanging the open.
  int fd = ::openat(dir, std::string(kFileName).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0640);
  if (fd < 0) return base::OsError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return base::OsError("stat", path, e);
  }
  // A FIFO that has a reader, or a device, can be opened and is turned away here.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Errorf("%s: not a regular file", path);
  }
  if (::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return base::OsError("truncate", path, e);
  }
  return writeAndClose(fd, path, bytes);
}

}  // namespace

base::Error writeFileConfiguration(const std::string& path, const std::vector<tool::api::Request>& requests,
                                   base::io::Writer& standard) {
  std::string text = QK_TRY(tool::api::MarshalFileConfiguration(requests));
  if (path == "-") return standard.Write(text + "\n").err;
  std::string target = path;
  // The comparison is exact: "settings" becomes "settings.plist", and "settings.PLIST" becomes
  // "settings.PLIST.plist".
  if (base::filepath::Ext(target) != ".plist") target += ".plist";
  QK_RETURN_IF_ERROR(base::MkdirAll(base::filepath::Dir(target), 0700));
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::OsError("open", target, errno);
  return writeAndClose(fd, target, text);
}

base::Error applyFileConfiguration(const base::Context& ctx, const std::vector<tool::api::Request>& requests) {
  std::string text = QK_TRY(tool::api::MarshalFileConfiguration(requests));
  // The real user ID decides, not the effective one.
  auto user = base::user::LookupId(std::to_string(::getuid()));
  if (!user) return base::Errorf("user: %s", user.error().Message());
  if (user->Uid != "0") return base::Errorf("user root (0) is required: %s (%s)", user->Username, user->Uid);

  FileConfigurationPaths paths = FileConfigurationSettings.Get();
  int dir = -1;
  if (auto opened = openFolder(paths.Folder)) {
    dir = *opened;
  } else {
    return base::Errorf("file configuration: %w", opened.error());
  }
  // The joined path serves error messages only; the file itself is opened relative to dir.
  base::Error err = writeConfiguration(dir, base::filepath::Join({paths.Folder, kFileName}), text);
  ::close(dir);
  if (err) return base::Errorf("file configuration: %w", err);

  auto killall = base::exec::CommandContext(ctx, paths.Killall, {"-HUP", std::string(kDaemonName)});
  // A failed signal is reported as an error, but the new file stays in place.
  if (base::Error err = killall.Run()) return base::Errorf("file configuration: %w", err);
  return {};
}

}  // namespace cmd
