// Test helper: a process short of descriptors, as a service's usual soft
// limit leaves it under a crowd of connections.
//
//   base::testing::FewDescriptors few(32);   // a few dozen free, while it lives
//   std::vector<int> held = base::testing::TakeEveryDescriptor();
//   ...                                      // the next open fails with EMFILE
//   base::testing::Release(held);
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace base::testing {

// The soft limit of descriptors spare numbers past the highest one open,
// while it lives (the old limit back after).
class FewDescriptors {
 public:
  explicit FewDescriptors(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    int highest = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(e.path().filename().string()));
    }
    rlimit now = old_;
    now.rlim_cur = std::min<rlim_t>(old_.rlim_max, static_cast<rlim_t>(highest + 1 + spare));
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &now), 0);
  }
  ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  FewDescriptors(const FewDescriptors&) = delete;
  FewDescriptors& operator=(const FewDescriptors&) = delete;

 private:
  rlimit old_{};
};

// Opens /dev/null until the process may open nothing more (under a
// FewDescriptors); the descriptors, for Release.
inline std::vector<int> TakeEveryDescriptor() {
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  EXPECT_EQ(errno, EMFILE);
  return held;
}

inline void Release(std::vector<int>& held) {
  for (int fd : held) ::close(fd);
  held.clear();
}

}  // namespace base::testing
