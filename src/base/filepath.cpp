/*
 * Works on slash-separated paths purely as text, without asking the file system, and builds and
 * recognises the errors that system calls on paths give. Dir and Join cut or glue text and leave
 * the tidying to Clean, while Base and Ext read the path as given. OsError makes the PathError
 * that SyscallPath returns and IsNotExist looks for.
 */
#include "base/filepath.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "base/os.h"

namespace base {

namespace filepath {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    // Steps past the slash; after the last element i is size + 1, which ends the loop.
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A kept ".." has nothing before it to cancel, so "../.." keeps both, while "a/../.." drops
      // a and keeps one.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(e);
      }
      continue;
    }
    kept.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += '/';
    out += kept[k];
  }
  return out.empty() ? "." : out;
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  // The slash stays in the cut, so "/x" gives "/" and not the empty text that Clean turns into
  // ".".
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Ext(std::string_view path) {
  // Stops at the last slash, so the dot in "/a.b/c" is not taken for a suffix.
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return {};
}

std::string Join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // Clean would make "." of the empty text.
  return joined.empty() ? std::string() : Clean(joined);
}

}  // namespace filepath

std::string PathError::Message() const {
  return Sprintf("%s %s: %s", op, path, Errno(errnum).Message());
}

Error OsError(std::string_view op, std::string_view path, int errnum) {
  return MakeError<PathError>(std::string(op), std::string(path), errnum);
}

Result<std::string> SyscallPath(std::string_view op, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(OsError(op, path, EINVAL));
  return std::string(path);
}

bool IsNotExist(const Error& err) {
  const PathError* p = As<PathError>(err);
  return p != nullptr && p->errnum == ENOENT;
}

}  // namespace base
