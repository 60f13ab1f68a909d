#include "base/os.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace base {

const Error ErrNotExist = New("file does not exist");
const Error ErrExist = New("file already exists");
const Error ErrPermission = New("permission denied");

std::string Errno::Message() const {
  std::string text = strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool Errno::Is(const Error& target) const {
  if (target == ErrNotExist) return code == ENOENT;
  if (target == ErrExist) return code == EEXIST || code == ENOTEMPTY;
  if (target == ErrPermission) return code == EACCES || code == EPERM;
  return false;
}

Error MakeErrno(int code) { return MakeError<Errno>(code); }

Error OsError(std::string op, std::string path, int code) {
  return MakeError<PathError>(std::move(op), std::move(path), MakeErrno(code));
}

}  // namespace base
