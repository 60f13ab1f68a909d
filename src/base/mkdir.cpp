/*
 * Builds a directory path from the top down: each call settles its parent first, then makes its
 * own level.
 */
#include "base/mkdir.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/filepath.h"

namespace base {

Error MkdirAll(std::string_view path, mode_t perm) {
  std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return OsError("mkdir", p, ENOTDIR);
  }
  std::string parent = filepath::Dir(p);
  // A path that is its own parent ends the recursion.
  if (parent != p) {
    if (Error err = MkdirAll(parent, perm)) return err;
  }
  if (::mkdir(p.c_str(), perm) == 0) return {};
  // Saved because the next stat may overwrite errno.
  int e = errno;
  // Made by someone else meanwhile.
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return OsError("mkdir", p, e);
}

}  // namespace base
