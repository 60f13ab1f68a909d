// A plain HTTP/1.1 server on a unix-domain listener, driving the handler
// layer of base/http (base::http::Serve) one connection per thread:
//
//   auto ln = QK_TRY(network::http::ListenUnix("/var/run/x.sock"));
//   network::http::Server srv({.handler = mux.AsHandler(),
//                              .read_header_timeout = 60 * base::Second});
//   std::jthread t([&] { base::Error err = srv.Serve(ln); ... });
//   ...
//   (void)srv.Shutdown(ctx);   // Serve returns ErrServerClosed
//
// Each accepted connection gets a context of its own (derived from
// base_context; the conn_context hook sees the accepted descriptor and may
// add values, such as the peer's credentials). Each request's context
// derives from its connection's and ends when the handler returns or when
// the client hangs up.
//
// The listener is what a later transport (TCP, TLS) replaces: Serve asks
// it for descriptors and nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/time.h"

namespace network::http {

// "http: Server closed": what Serve returns after Shutdown or Close.
extern const base::Error ErrServerClosed;
// "use of closed network connection": Accept (and so Serve) on a listener
// that was closed, and Close a second time.
extern const base::Error ErrListenerClosed;

// Where connections come from.
class Listener {
 public:
  virtual ~Listener() = default;
  // The next connection's descriptor, owned by the caller from now on;
  // ErrListenerClosed once Close was called (also while Accept waits).
  virtual base::Result<int> Accept() = 0;
  // Stops accepting; ErrListenerClosed the second time.
  virtual base::Error Close() = 0;
  // "unix" for a unix-domain listener.
  virtual std::string Network() const = 0;
  // The address listened on (the socket path).
  virtual std::string Addr() const = 0;
};

// Listens on a unix-domain stream socket at path (which must not exist).
// The socket file stays when the listener closes: removing it is the
// caller's (network::servers::socketpath::Cleanup).
base::Result<std::shared_ptr<Listener>> ListenUnix(const std::string& path);

struct ServerOptions {
  base::http::Handler handler{};
  // Time allowed to read a request's head, from the first wait for it;
  // zero: no limit.
  base::Duration read_header_timeout{};
  // Time allowed for the whole request (head and body); zero: none.
  base::Duration read_timeout{};
  // Time allowed to write a response, from the end of its request's head;
  // zero: none.
  base::Duration write_timeout{};
  // The body cap handed to base::http (Incoming::max_body_bytes).
  int64_t max_body_bytes = 128 << 20;
  // The context every connection's context derives from; background when
  // unset. Its end does not stop the server.
  base::Context base_context{};
  // Called for every accepted connection with its descriptor (valid for
  // the call; never to be closed or kept); gives the connection's context.
  std::function<base::Context(const base::Context& ctx, int fd)> conn_context{};
};

class Server {
 public:
  explicit Server(ServerOptions options);
  // Closes (as Close) what is still open and joins every thread.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts connections until the server is shut down or closed (then
  // ErrServerClosed) or the listener fails (its error: ErrListenerClosed
  // when someone else closed it). Once shut down, it returns at once.
  base::Error Serve(std::shared_ptr<Listener> listener);

  // Graceful stop: closes the listeners, starts the shut-down hooks, closes
  // idle connections and waits for the active ones to finish their request.
  // Gives ctx's error when it ends first (the connections left stay open;
  // Close drops them).
  base::Error Shutdown(const base::Context& ctx);
  // Closes the listeners and every connection at once.
  base::Error Close();
  // A function run on a thread of its own when Shutdown begins.
  void RegisterOnShutdown(std::function<void()> hook);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace network::http
