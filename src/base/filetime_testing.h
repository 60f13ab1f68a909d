// Test support: a file's modification time as this process reads it.
//
// Under a faked wall clock (libfaketime, as scripts/test-clocks and the
// faketime program use it) stat may report modification times moved by the
// fake's offset, while the times utimensat sets are kept as given and the
// kernel stamps writes from its own clock. A test that compares a file's time with a clock
// sets it here: SetModified sets the time, reads it back and takes the
// difference off, so that stat reports the time asked for on any clock.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/time.h"

namespace base::filetime {

// The modification time stat reports for path; the zero time if it fails.
inline base::Time Modified(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return base::Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Sets path's modification and access times so that stat reports t.
inline ::testing::AssertionResult SetModified(const std::string& path, const base::Time& t) {
  const auto set = [&](const base::Time& at) {
    const long ns = static_cast<long>(at.UnixNano() % 1'000'000'000);
    const struct timespec times[2] = {{at.Unix(), ns}, {at.Unix(), ns}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  };
  if (!set(t)) return ::testing::AssertionFailure() << "utimensat " << path << ": " << std::strerror(errno);
  if (const base::Time read = Modified(path); !read.Equal(t) && !set(t.Add(-read.Sub(t)))) {
    return ::testing::AssertionFailure() << "utimensat " << path << ": " << std::strerror(errno);
  }
  if (const base::Time read = Modified(path); !read.Equal(t)) {
    return ::testing::AssertionFailure() << path << " reads as modified at " << read.String() << ", not "
                                         << t.String();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace base::filetime
