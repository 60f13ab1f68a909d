#include "comparison/within.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/filepath.h"
#include "base/format.h"

namespace comparison {

namespace {

// The system reads a path only up to its first NUL byte, so a path holding
// one would be answered for a shorter path: it is refused instead, with the
// error the system gives for it ("invalid argument").
bool holdsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

base::Result<WithinDirectories> NewWithinDirectories(const std::vector<std::string>& directories) {
  WithinDirectories w;
  for (const std::string& dir : directories) {
    if (dir.empty() || dir.front() != '/') return std::unexpected(base::Errorf("must be absolute: %q", dir));
    if (holdsNul(dir)) return std::unexpected(base::OsError("stat", dir, EINVAL));
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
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
  const std::string given(path);
  if (holdsNul(given)) return std::unexpected(base::OsError("evalsymlink", given, EINVAL));
  std::string resolved = given;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(given.c_str(), nullptr), &std::free);
  if (real) {
    resolved = real.get();
  } else if (errno != ENOENT) {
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
    if (parent == dir) return false;
    dir = std::move(parent);
  }
}

}  // namespace comparison
