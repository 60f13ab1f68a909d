// Operating-system failures as error values.
//
// A failed system call becomes a base::Errno (its message is the system's
// text in lower case: "no such file or directory"); one about a file becomes
// a base::PathError around it ("open /tmp/x: permission denied"). Both
// answer Is() for the portable sentinels, so callers test the kind of
// failure without looking at numbers:
//
//   base::Error err = base::OsError("stat", path, errno);
//   if (base::Is(err, base::ErrNotExist)) ...
#pragma once

#include <string>

#include "base/error.h"

namespace base {

// "file does not exist", "file already exists", "permission denied".
extern const Error ErrNotExist;
extern const Error ErrExist;
extern const Error ErrPermission;

// The failure of a system call, by its errno value.
struct Errno : ErrorImpl {
  explicit Errno(int code) : code(code) {}
  int code;
  std::string Message() const override;
  bool Is(const Error& target) const override;
};
Error MakeErrno(int code);

// A failed operation on a path: "<op> <path>: <err>".
struct PathError : ErrorImpl {
  PathError(std::string op, std::string path, Error err) : op(std::move(op)), path(std::move(path)), err(std::move(err)) {}
  std::string op;
  std::string path;
  Error err;
  std::string Message() const override { return op + " " + path + ": " + err.Message(); }
  Error Unwrap() const override { return err; }
};

// A PathError around the errno value.
Error OsError(std::string op, std::string path, int code);

}  // namespace base
