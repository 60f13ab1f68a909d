/*
 * Collects directories by their stat results and last names, then climbs from a path's parent
 * towards the root looking for one of them. The name is a cheap filter that spares a stat for most
 * ancestors; device and inode numbers together decide.
 */
#include "comparison/within.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/filepath.h"
#include "base/format.h"

namespace comparison {

base::Result<WithinDirectories> NewWithinDirectories(const std::vector<std::string>& directories) {
  WithinDirectories w;
  for (const std::string& dir : directories) {
    if (dir.empty() || dir.front() != '/') return std::unexpected(base::Errorf("must be absolute: %q", dir));
    // A NUL byte would have the system answer for a shorter path.
    QK_RETURN_IF_ERROR(base::SyscallPath("stat", dir));
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
      // A missing directory enters neither match nor fi, so creating it later does not add it to
      // this set.
      if (errno == ENOENT) continue;
      return std::unexpected(base::OsError("stat", dir, errno));
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(base::Errorf("require directory: %q", dir));
    w.fi.push_back(st);
    w.match[base::filepath::Base(dir)] = true;
  }
  return w;
}

base::Result<bool> WithinDirectories::Within(std::string_view path) const {
  const std::string given = QK_TRY(base::SyscallPath("evalsymlink", path));
  std::string resolved = given;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(given.c_str(), nullptr), &std::free);
  if (real) {
    resolved = real.get();
  } else if (errno != ENOENT) {
    // Only ENOENT falls back to the path as written; a link loop or a denied lookup is an error,
    // not false.
    return std::unexpected(base::OsError("evalsymlink", given, errno));
  }

  for (std::string dir = base::filepath::Dir(resolved);;) {
    if (dir.empty() || dir == ".") return false;
    if (match.contains(base::filepath::Base(dir))) {
      struct stat st;
      if (::stat(dir.c_str(), &st) == 0) {
        for (const struct stat& set : fi) {
          if (set.st_dev == st.st_dev && set.st_ino == st.st_ino) return true;
        }
      } else if (errno != ENOENT) {
        return std::unexpected(base::OsError("stat", given, errno));
      }
    }
    std::string parent = base::filepath::Dir(dir);
    // The root is its own parent, which ends an absolute climb; a relative one has already ended
    // at ".".
    if (parent == dir) return false;
    dir = std::move(parent);
  }
}

}  // namespace comparison
