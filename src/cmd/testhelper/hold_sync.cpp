// Preloaded (LD_PRELOAD) into a daemon under test, so that the test can hold
// a write up at the disk: fsync and fdatasync wait while the file that
// QK_HOLD_SYNC names exists, and say so by making that name with ".held"
// appended. Without the variable they pass straight on.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void hold() {
  const char* path = std::getenv("QK_HOLD_SYNC");
  if (path == nullptr || ::access(path, F_OK) != 0) return;
  const std::string held = std::string(path) + ".held";
  ::close(::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const timespec step{0, 10 * 1000 * 1000};
  while (::access(path, F_OK) == 0) ::nanosleep(&step, nullptr);
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  hold();
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto next = real<int (*)(int)>("fdatasync");
  hold();
  return next(fd);
}
