/*
 * Turns failed system calls into error values, and reads descriptors, files and the host name into
 * strings.
 */
#include "base/os.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/filepath.h"
#include "base/format.h"

namespace base {

std::string Errno::Message() const {
  std::string text = strerror(code);
  // Only the first letter changes. The cast is needed because tolower is undefined for negative
  // char values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error MakeErrno(int code) { return MakeError<Errno>(code); }

Result<std::string> ReadFd(int fd, std::string_view path) {
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal came before any data, so the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(OsError("read", path, errno));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Result<std::string> ReadFile(std::string_view path, int openFlags) {
  auto name = QK_TRY(SyscallPath("open", path));
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | openFlags);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  // The result already holds any read error, so closing cannot disturb it.
  auto data = ReadFd(fd, path);
  ::close(fd);
  return data;
}

Result<std::string> Hostname() {
  char buf[256] = {};  // a host name has at most 64 bytes
  // The last byte is left out and stays zero, which keeps the text terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::unexpected(Errorf("hostname: %w", MakeErrno(errno)));
  return std::string(buf);
}

}  // namespace base
