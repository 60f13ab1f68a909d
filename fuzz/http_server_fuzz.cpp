// The raw bytes of one connection fed to the HTTP/1.1 server: a request
// line, a head, a body of any framing (a length, chunks, none), pipelined
// requests, garbage. The server answers what it can and ends the
// connection; whatever the bytes, each answer the client reads starts as a
// status line, and the connection ends once the client has sent its all
// (the server's limits on the head, the body and the time keep it short).
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/http/http.h"
#include "base/time.h"
#include "echo_handler.h"
#include "network/http/server.h"

namespace {

// Hands the server one connection at a time, as a listener would.
class queueListener final : public network::http::Listener {
 public:
  void Push(int fd) {
    std::lock_guard lock(mu_);
    fds_.push_back(fd);
    cv_.notify_one();
  }
  base::Result<int> Accept() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !fds_.empty(); });
    if (closed_) return std::unexpected(network::http::ErrListenerClosed);
    int fd = fds_.front();
    fds_.pop_front();
    return fd;
  }
  base::Error Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return network::http::ErrListenerClosed;
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  std::string Network() const override { return "unix"; }
  std::string Addr() const override { return "fuzz"; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> fds_;
  bool closed_ = false;
};

struct Served {
  base::http::ServeMux mux;
  std::shared_ptr<queueListener> listener = std::make_shared<queueListener>();
  std::unique_ptr<network::http::Server> server;
  std::thread thread;

  Served() {
    fuzz::HandleEcho(mux);
    server = std::make_unique<network::http::Server>(network::http::ServerOptions{
        .handler = mux.AsHandler(),
        .read_header_timeout = 2 * base::Second,
        .read_timeout = 2 * base::Second,
        .write_timeout = 2 * base::Second,
        .max_body_bytes = 1 << 20,
        .max_header_bytes = 64 << 10,
        .max_workers = 4,
    });
    thread = std::thread([this] { (void)server->Serve(listener); });
  }
  // At the fuzzer's exit, before the leak check: the server's threads end,
  // so that memory they hold is not reported as lost.
  ~Served() {
    (void)server->Close();
    (void)listener->Close();
    thread.join();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Served served;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  served.listener->Push(fds[1]);
  // The client writes while it reads, so that an answer the server sends
  // before it reads the rest cannot stall both ends.
  std::thread writer([fd = fds[0], data, size] {
    size_t at = 0;
    while (at < size) {
      ssize_t n = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  std::string answer;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  ::close(fds[0]);
  if (!answer.empty() && !answer.starts_with("HTTP/1.")) __builtin_trap();
  return 0;
}
