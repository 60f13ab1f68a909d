// A failed system call as an error value, for failures that concern no path
// (those that do are base::PathError, filepath.h): its message is the
// system's text in lower case, "no such process", "broken pipe".
#pragma once

#include <string>

#include "base/error.h"

namespace base {

struct Errno : ErrorImpl {
  explicit Errno(int code) : code(code) {}
  int code;
  std::string Message() const override;
};
Error MakeErrno(int code);

}  // namespace base
