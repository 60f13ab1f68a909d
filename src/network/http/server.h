// An HTTP server on unix-domain or TCP listeners, plain or over TLS
// (HTTP/1.1, and HTTP/2 where the client negotiates "h2"), driving the
// handler layer of base/http (base::http::Serve) on a bounded pool of
// workers, one request per worker at a time; one thread waits on every
// connection between requests, and reads each request's body whole before
// its handler runs (a handler never waits for its client to send):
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
// With ServerOptions::tls every connection starts with a TLS handshake (TLS
// 1.2 at least, ECDHE with AEAD suites for 1.2, no renegotiation); a client
// certificate is asked for but neither required nor verified (that is the
// handler's business: Request::tls holds the peer's chain).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/time.h"
#include "base/x509/x509.h"

namespace network::http {

// "http: Server closed": what Serve returns after Shutdown or Close.
extern const base::Error ErrServerClosed;
// "use of closed network connection": Accept (and so Serve) on a listener
// that was closed, and Close a second time.
extern const base::Error ErrListenerClosed;

// "accept: out of descriptors": what Accept gives (wrapped) while neither
// the process nor the system has a descriptor (or the memory) for the next
// connection, which stays queued. Serve then closes the connection that
// the sharing rule of its slots would give up, and waits for a connection
// to end, a moment at most, before it accepts again.
extern const base::Error ErrNoDescriptors;

// Where connections come from.
class Listener {
 public:
  virtual ~Listener() = default;
  // The next connection's descriptor, owned by the caller from now on;
  // ErrListenerClosed once Close was called (also while Accept waits);
  // ErrNoDescriptors at once while there is none for it.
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
// Listens on a TCP address "host:port" ("[v6]:port"): network "tcp4" or
// "tcp6" for one family, "tcp" for both (an empty host then listens on [::]
// with IPv6-only off; a named host takes its first IPv4 address, else its
// first IPv6 one). Port 0 lets the system choose; Addr() gives the address
// actually bound ("127.0.0.1:41234", "[::]:41234"). "unix" is ListenUnix.
base::Result<std::shared_ptr<Listener>> Listen(const std::string& network, const std::string& address);

// A server certificate: its chain, leaf first, and the leaf's key.
struct TLSCertificate {
  std::vector<base::x509::Certificate> chain;
  base::x509::PrivateKey key;
};

struct TLSConfig {
  // The certificate of one handshake, asked for during it whatever server
  // name the client gave; null fails the handshake.
  std::function<std::shared_ptr<const TLSCertificate>()> get_certificate;
  // Application protocols in the server's order of preference; the first
  // one the client offers is chosen. "h2" selects HTTP/2.
  std::vector<std::string> next_protos = {"h2", "http/1.1"};
};

// An accepted connection (after its TLS handshake, if any).
class ServedConn {
 public:
  virtual ~ServedConn() = default;
  // The socket (valid while the connection is served; never to be closed).
  virtual int Fd() const = 0;
  virtual std::string Network() const = 0;  // "unix", "tcp"
  // Ends the connection at once, from any thread (the TLS session goes
  // with it). A second Close does nothing more.
  virtual base::Error Close() = 0;
  // The TLS state; null for a plain connection.
  virtual std::shared_ptr<const base::http::ConnectionState> TLS() const = 0;
};

struct ServerOptions {
  base::http::Handler handler{};
  // Time allowed to read a request's head, from the first wait for it
  // (over HTTP/2: a header block, CONTINUATION frames included, or any
  // frame but a body's, from its first byte); zero: no limit.
  base::Duration read_header_timeout{};
  // Time allowed for the whole request (head and body); zero: none.
  base::Duration read_timeout{};
  // Time allowed to write a response, from its first byte out (a handler's
  // own time before it answers does not count); zero: none.
  base::Duration write_timeout{};
  // The body cap handed to base::http (Incoming::max_body_bytes). A body
  // past it, or refused, is answered unread; over HTTP/1.1 the connection
  // then ends its answer with an end of stream and drops what the client
  // still sends (256 KiB and a second at most) before it closes, so that a
  // client that writes its body whole before reading still reads the
  // answer; over HTTP/2 the stream's window opens no more for it, and a
  // stream its client does not end is reset (with no error) once the read
  // time-out passed from its answer (a second when there is none).
  int64_t max_body_bytes = 128 << 20;
  // The cap of the area a request's path (as its handler sees it: the
  // target's path, unescaped) belongs to, asked before its body is read; 0
  // or less, or no function: the server's cap alone. A body past it is read
  // no further than one byte past it, and not at all when its declared
  // length is past it: the handler's read fails after what was kept as a
  // read past a cap does (base::http::MaxBytesError), so that it answers as
  // its own cap makes it answer (a handler that refuses a declared length
  // past its cap reads nothing), and the connection ends after the answer
  // as after any body left unread.
  std::function<int64_t(std::string_view path)> body_cap{};
  // Asked on a worker of the pool about every request that has a body to
  // read (a declared length above zero, or a chunked or HTTP/2 body), with
  // its head alone (base::http::CheckHead: the context says
  // base::http::InHeadCheck, the body is empty), before any byte of the
  // body is read or held and before a "100 Continue": a refused or unknown
  // route is answered there, its body unread (over HTTP/1.1 the connection
  // then ends after the answer, dropping what the client still sends, as
  // after a body past its cap; over HTTP/2 the stream is answered and
  // reset, its window never opened). A head it does not answer is read and
  // handled, the handler starting from the context the check passed on
  // (base::http::PassHead) and its answer from the header fields the check
  // set. None: every body is read before its handler runs.
  base::http::Handler head_check{};
  // Request body bytes held at once over every connection (0: no bound),
  // no principal (base::http::Principal) holding more than three quarters
  // of it: a body's memory is taken as its bytes come, never for a length
  // it only declares, and held until its request is done; a body that
  // finds no room is answered 503 (HTTP/1.1 then closes the connection).
  // At the bound a body of a principal within its even share ends the
  // newest body still coming of the principal holding most, which is
  // answered 503 (base::http::Shares).
  int64_t max_buffered_bodies = 128 << 20;
  // The context every connection's context derives from; background when
  // unset. Its end does not stop the server.
  base::Context base_context{};
  // Called for every accepted connection with its descriptor (valid for
  // the call; never to be closed or kept); gives the connection's context.
  std::function<base::Context(const base::Context& ctx, int fd)> conn_context{};
  // Called after conn_context, once the connection is ready to serve (its
  // handshake done); gives the connection's context. The object lives as
  // long as the connection's context holds it.
  std::function<base::Context(const base::Context& ctx, std::shared_ptr<ServedConn> conn)> served_conn_context{};
  // Serve every connection over TLS.
  std::shared_ptr<const TLSConfig> tls{};
  // Largest request head (HTTP/1.1: beyond it 431) or header list (HTTP/2,
  // each field counted with 32 bytes more: its stream is reset with
  // ENHANCE_YOUR_CALM as the list passes it, and a connection whose list
  // passes it a second time is closed with a GOAWAY saying so).
  int max_header_bytes = 1 << 20;
  // Most connections served at once (their TLS handshake done), over every
  // listener, shared among principals by base::http::Shares; 0: no limit.
  // Nothing waits at the cap: a connection of the principal the rule names
  // goes (of those that run no request, the oldest that owes bytes of a
  // request or has sent none, else the least recently used idle one; an
  // HTTP/1.1 connection done with its TLS handshake counts as idle until
  // its first byte), or
  // the new connection is closed when none may go. Out of descriptors, the
  // principal holding most gives one up so, else the oldest handshake goes.
  int max_conns = 0;
  // Most connections whose TLS handshake is under way, apart from those
  // served: at the cap the oldest of them is closed for the new one, so that
  // handshakes that never finish hold up no other client for longer than
  // it takes this many newer ones to arrive. 0: a quarter of max_conns (no
  // limit without it).
  int max_handshakes = 0;
  // Time allowed for the TLS handshake alone, from the accept; zero: the
  // earlier of read_header_timeout and read_timeout. The first request's
  // head then has its own read_header_timeout.
  base::Duration handshake_timeout{};
  // Threads of the TLS handshakes' own pool, where every step of a
  // handshake (its key exchange above all) runs: never on the thread that
  // accepts nor on the one that waits on the connections, so that no
  // client's handshake holds another's bytes. Three quarters of them run
  // handshakes at once at most, the rest of the machine left to requests.
  // 0: as many as the machine has cores (two at least).
  int handshake_threads = 0;
  // Most concurrent streams of one HTTP/2 connection.
  int max_h2_streams = 100;
  // Response bytes one HTTP/2 connection holds for all its streams, not yet
  // sent for want of the client's flow-control window or a writable socket:
  // past it the handlers' writes wait (under their write deadline). A
  // stream that sends nothing for write_timeout once its handler returned
  // (or past its handler's write deadline) is reset and its bytes freed; a
  // connection all of whose streams were so reset goes away.
  int64_t max_h2_buffered = 1 << 20;
  // Most requests whose handlers run at once, over every connection: the
  // server's threads (one more waits on the connections between requests).
  // Further requests wait for a free worker in turns per client: a unix
  // peer's user, a client certificate this server's own certificate signed,
  // else every other client together. A handler that runs
  // for long (an event stream) releases its worker
  // (ResponseWriter::ReleaseWorker), which then counts no more.
  int max_workers = 64;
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

  // The first half of Shutdown, which waits for nothing: closes the
  // listeners (every Serve returns ErrServerClosed and lets its listener go)
  // and starts the shut-down hooks. Connections go on being served.
  base::Error StopAccepting();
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
  friend base::Error ServeH2WithoutTLSForTesting(Server& server, int fd);
  friend size_t IdleConnectionsForTesting(Server& server);
  friend base::Duration PollerTimeForTesting(Server& server);
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Serves fd, a connected socket that is the server's from now on, as an
// HTTP/2 connection with no handshake before its client preface, as if TLS
// had chosen "h2": the frames of a connection reach the server's HTTP/2 side
// as the client wrote them. For tests and fuzzing only; Serve never serves
// HTTP/2 without TLS.
base::Error ServeH2WithoutTLSForTesting(Server& server, int fd);

// How many of the server's connections it counts idle (an answer, or over
// HTTP/1.1 a TLS handshake, ended and no request begun since): what a test
// waits for before it depends on which connection is the least recently
// used. A client may read its answer a moment before its connection counts
// idle. For tests only.
size_t IdleConnectionsForTesting(Server& server);
// The processor time the server's poller thread has spent so far (for
// benchmarks: what every connection's bytes cost the one thread they share).
base::Duration PollerTimeForTesting(Server& server);

}  // namespace network::http
