// File-system paths and failures, with the rules of the system's runtime:
//
//   filepath::Clean("/a//b/../c/")   "/a/c"
//   filepath::Dir("/Library/Foo")    "/Library"      Dir("x") is "."
//   filepath::Base("/a/Mail.app/")   "Mail.app"      Base("") is ".", Base("//") "/"
//   filepath::Ext("Foo.Bar.app")     ".app"
//   OsError("stat", "/x", ENOENT)    "stat /x: no such file or directory"
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

namespace filepath {

// The shortest equivalent path: repeated slashes collapsed, "." elements
// dropped, ".." resolved against the element before it (and dropped at
// the root); no trailing slash except for the root; "." for the empty path.
std::string Clean(std::string_view path);
// All but the last element, cleaned; "." when there is no slash.
std::string Dir(std::string_view path);
// The last element, trailing slashes ignored; "." for the empty path and
// "/" for slashes only.
std::string Base(std::string_view path);
// The suffix from the last "." of the last element; empty without one.
std::string Ext(std::string_view path);
// The non-empty elements joined with "/", cleaned; empty when all are.
std::string Join(std::initializer_list<std::string_view> elements);

}  // namespace filepath

// An operating-system failure on a path.
class PathError : public ErrorImpl {
 public:
  PathError(std::string o, std::string p, int e) : op(std::move(o)), path(std::move(p)), errnum(e) {}
  // "open /var/log/app.log: permission denied".
  std::string Message() const override;

  std::string op;
  std::string path;
  int errnum;
};

// A PathError.
Error OsError(std::string_view op, std::string_view path, int errnum);
// path as the NUL-terminated text a system call takes. A path holding a NUL
// byte is refused with the PathError "op path: invalid argument" (the
// system's own answer), as the system would read it only up to that byte and
// act on another file ("/run/victim\0.sock" names "/run/victim"). Every path
// from outside goes through here on its way to a system call.
Result<std::string> SyscallPath(std::string_view op, std::string_view path);
// Whether err is, or wraps, a PathError for a path that does not exist.
bool IsNotExist(const Error& err);

}  // namespace base
