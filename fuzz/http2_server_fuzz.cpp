// The raw bytes of one connection fed to the server's HTTP/2 side, without
// TLS: the client preface, then frames of any kind (SETTINGS, HEADERS and
// CONTINUATION with their header blocks, DATA, WINDOW_UPDATE, RST_STREAM,
// PING, PRIORITY, GOAWAY), garbage included. A GOAWAY follows the input, so
// that a connection whose streams are over ends at once; the server's short
// time limits end the others. Whatever the bytes, what the client reads is a
// sequence of frames that starts with the server's SETTINGS, never pushes a
// stream and never sends a stream's frame on the connection's stream 0.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "base/http/http.h"
#include "base/time.h"
#include "echo_handler.h"
#include "network/http/server.h"

namespace {

struct Served {
  base::http::ServeMux mux;
  std::unique_ptr<network::http::Server> server;

  Served() {
    fuzz::HandleEcho(mux);
    // Short limits: a stream whose body never ends, or whose answer the
    // window holds back, costs an input little time.
    server = std::make_unique<network::http::Server>(network::http::ServerOptions{
        .handler = mux.AsHandler(),
        .read_header_timeout = 20 * base::Millisecond,
        .read_timeout = 20 * base::Millisecond,
        .write_timeout = 20 * base::Millisecond,
        .max_body_bytes = 128 << 10,
        .max_buffered_bodies = 256 << 10,
        .max_header_bytes = 8 << 10,
        .max_h2_streams = 8,
        .max_h2_buffered = 128 << 10,
        .max_workers = 4,
    });
  }
};

// The client preface ("PRI * HTTP/2.0..."), before the first frame.
constexpr std::size_t kPreface = 24;
constexpr uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPushPromise = 5, kContinuation = 9;

// Checks the frames the server wrote; the last may be cut short (a
// connection that ends on a fatal error writes what the socket takes).
bool Plausible(std::string_view answer) {
  if (answer.empty()) return true;
  if (answer.size() >= 9 && static_cast<uint8_t>(answer[3]) != kSettings) return false;
  while (answer.size() >= 9) {
    auto b = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(answer[i])); };
    std::size_t length = (b(0) << 16) | (b(1) << 8) | b(2);
    uint8_t type = static_cast<uint8_t>(b(3));
    uint32_t stream = ((b(5) << 24) | (b(6) << 16) | (b(7) << 8) | b(8)) & 0x7fffffffu;
    if (type == kPushPromise) return false;
    bool stream_frame = type == kData || type == kHeaders || type == kRstStream || type == kContinuation;
    if (stream_frame && stream == 0) return false;
    if (type == kSettings && stream != 0) return false;
    if (answer.size() - 9 < length) return true;
    answer.remove_prefix(9 + length);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Destroyed at exit, before the leak check: the server's threads end.
  static Served served;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (network::http::ServeH2WithoutTLSForTesting(*served.server, fds[1])) {
    ::close(fds[0]);
    return 0;
  }
  // GOAWAY, last stream 0, no error; the input's last frame, if cut short,
  // is first filled up with zeros (when of a size the server takes), so
  // that the GOAWAY is a frame of its own.
  static constexpr char kGoAway[] = {0, 0, 8, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::string out(reinterpret_cast<const char*>(data), size);
  std::size_t frame = kPreface;
  while (frame < out.size()) {
    if (out.size() - frame < 9) out.resize(frame + 9, '\0');
    auto b = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<uint8_t>(out[frame + i])); };
    std::size_t length = (b(0) << 16) | (b(1) << 8) | b(2);
    if (length > 16384) break;
    frame += 9 + length;
  }
  if (frame > out.size()) out.resize(frame, '\0');
  out.append(kGoAway, sizeof kGoAway);
  // The client writes while it reads, so that frames the server sends
  // before it reads the rest cannot stall both ends.
  std::thread writer([fd = fds[0], &out] {
    size_t at = 0;
    while (at < out.size()) {
      ssize_t n = ::send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
  });
  // A connection still open after a while (a GOAWAY swallowed by a frame
  // the input left unfinished, say) is ended by the client's end of input.
  const auto hang_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool hung_up = false;
  std::string answer;
  char buf[16384];
  for (;;) {
    if (!hung_up) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hang_up - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
        ::shutdown(fds[0], SHUT_WR);
        hung_up = true;
        continue;
      }
    }
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::shutdown(fds[0], SHUT_RDWR);
  writer.join();
  ::close(fds[0]);
  if (!Plausible(answer)) __builtin_trap();
  return 0;
}
