/*
 * Fills buffers from getrandom; RandomBytes wraps ReadRandom and aborts where that returns an
 * error.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace base {

Error ReadRandom(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return New(std::string("random: ") + std::strerror(errno));
    }
    // A large request may be filled only in part, so the next pass asks for the rest, starting
    // after the bytes already written.
    done += static_cast<size_t>(n);
  }
  return Error();
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (Error err = ReadRandom(std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()))) {
    std::fprintf(stderr, "fatal: %s\n", err.Message().c_str());
    std::abort();
  }
  return out;
}

}  // namespace base
