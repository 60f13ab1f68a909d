// A client's first bytes on a TLS listener, as the server peeks at them
// before the handshake: the first byte of the input says where the bytes
// are cut in two (the hello arriving in two pieces), the rest are what the
// client sends. After each piece the look must say whole exactly when a
// handshake record's head and all the bytes it announces have come, and it
// must read nothing: every byte sent is still there to read.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "network/http/tls_hello.h"

namespace {

// What a hello of these bytes is, by the record's layout: type 22, a
// version of two bytes, a length of two bytes, then the record.
bool whole(const uint8_t* data, size_t size) {
  return size >= 5 && data[0] == 0x16 && size >= 5 + ((size_t{data[3]} << 8) | data[4]);
}

[[noreturn]] void fail(const char* what, size_t there) {
  std::fprintf(stderr, "tls_hello_fuzz: %s with %zu bytes sent\n", what, there);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* hello = data + 1;
  // A record holds at most 64 KiB and its head; a little more shows the
  // bytes beyond it change nothing.
  size_t length = size - 1 > 66000 ? 66000 : size - 1;
  size_t cut = length * data[0] / 255;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair", 0);
  int buffer = 1 << 20;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  size_t sent = 0;
  for (size_t end : {cut, length}) {
    while (sent < end) {
      ssize_t n = ::send(fds[0], hello + sent, end - sent, MSG_NOSIGNAL);
      if (n <= 0) fail("send", sent);
      sent += static_cast<size_t>(n);
    }
    for (int look = 0; look < 2; ++look) {
      if (network::http::FirstRecordWhole(fds[1]) != whole(hello, sent))
        fail(whole(hello, sent) ? "a whole hello taken as partial" : "a partial hello taken as whole", sent);
      int there = -1;
      if (::ioctl(fds[1], FIONREAD, &there) != 0 || there != static_cast<int>(sent)) fail("the look read bytes", sent);
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
