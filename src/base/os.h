// Failed system calls as error values, and reading a whole file.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// A failed system call that concerns no path (those that do are
// base::PathError, filepath.h): its message is the system's text in lower
// case, "no such process", "broken pipe".
struct Errno : ErrorImpl {
  explicit Errno(int code) : code(code) {}
  int code;
  std::string Message() const override;
};
Error MakeErrno(int code);

// The whole content of the file at path; failures are PathErrors
// ("open /x: no such file or directory", "read /x: is a directory").
// openFlags are added to the opening's (O_NOFOLLOW: a symbolic link at path
// is refused).
Result<std::string> ReadFile(std::string_view path, int openFlags = 0);
// The rest of an open descriptor (path names it in errors); not closed.
Result<std::string> ReadFd(int fd, std::string_view path);

// The machine's host name, as the kernel reports it.
Result<std::string> Hostname();

}  // namespace base
