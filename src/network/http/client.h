// An HTTP client (libcurl underneath): HTTP/1.1 over a unix-domain socket,
// or HTTPS over TCP.
//
// A unix-socket client sends every request to its socket path, whatever
// host its URL names, over a connection of its own that ends with the
// response. An HTTPS client trusts exactly the authorities it is given, always
// checks the server's certificate and host name, may present a client
// certificate, speaks HTTP/2 where the server offers it, keeps connections
// alive between requests, and keeps the cookies it is sent in memory (one
// jar per client and its copies, or a jar that several clients share). A
// redirect is never followed: it is the response. The peer check sees the
// connected socket before a byte of the request is sent; its refusal ends
// the request with the check's error, so nothing reaches an untrusted peer:
//
//   network::http::Client client(path, [&](int fd) { return Trusted(fd); });
//   auto req = QK_TRY(base::http::NewRequestWithContext(ctx, "GET", "http://./status"));
//   auto resp = QK_TRY(client.Do(req));
//   auto body = QK_TRY(base::http::ReadAll(*resp.body, 1 << 20));
//   (void)resp.body->Close();
//
// Do returns once the response's head has arrived; the body is read from
// the connection as the caller asks for it. The request's context bounds
// the whole exchange, body reads included.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/http/http.h"
#include "base/io/io.h"
#include "base/time.h"

namespace network::http {

// Why a transfer failed, as the transport saw it: kept in the chain of the
// request's error (base::As<TransferError>) beside its message, which is
// libcurl's text.
struct TransferError : base::ErrorImpl {
  int curl_code = 0;          // libcurl's CURLcode
  long verify_result = 0;     // the server certificate's X.509 verification result (0: none or passed)
  int os_errno = 0;           // the system's errno of the failed call, 0 for none
  int tls_alert = -1;         // the description of a TLS alert received from the peer, -1 for none
  bool request_sent = false;  // whether the request had gone out
  std::string text;           // libcurl's text for the code
  base::Error cause;          // what the message says instead, when set
  std::string Message() const override { return cause ? cause.Message() : text; }
  base::Error Unwrap() const override { return cause; }
};

// The options of one request.
struct RequestOptions {
  // No byte received for this long ends the transfer (a TransferError
  // with libcurl's time-out code); zero: no limit.
  base::Duration idle_timeout;
};

// A response's body: reads come from the connection; Close ends the
// exchange (what is unread is dropped). Owned by one thread at a time.
class ResponseBody : public base::io::ReadCloser {};

struct Response {
  int status_code = 0;
  std::string status;  // "200 OK"
  std::string proto;   // "HTTP/1.1"
  base::http::Header header;
  std::shared_ptr<ResponseBody> body;  // never null after a successful Do
};

// Called with the connected socket's descriptor (valid for the call; never
// to be closed or kept); an error refuses the peer.
using PeerCheckFunc = std::function<base::Error(int fd)>;

// Cookies kept in memory by libcurl's cookie engine (a cookie for a public
// suffix, as libcurl knows them, is refused). Every client made with one jar
// sends what any of them was sent; they share their kept-alive connections
// too, each reused only by a client of the same TLS settings and by one
// transfer at a time.
class CookieJar {
 public:
  CookieJar();
  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

struct TLSClientOptions {
  // The certificate authorities to trust, PEM. Alone (without the two
  // below), an empty text trusts nothing.
  std::string ca_pem;
  // The system's trust store (its bundle and folder), beside ca_pem.
  bool system_roots = false;
  // A PEM file of authorities to trust, beside ca_pem.
  std::string ca_file;
  // A client certificate and its private key, PEM; both empty for none.
  std::string cert_pem;
  std::string key_pem;
  // Offer HTTP/2 (else HTTP/1.1 only).
  bool http2 = true;
  // Name the protocols offered in the handshake (ALPN); without, nothing
  // is named and HTTP/1.1 is spoken.
  bool alpn = true;
  // The jar to share; null: one of the client's own.
  std::shared_ptr<CookieJar> jar;
  // Straight to the server, whatever proxy the environment names.
  bool direct = false;
};

class Client {
 public:
  explicit Client(std::string socket_path, PeerCheckFunc peer_check = nullptr);
  // An HTTPS client for "https://host:port/..." URLs.
  explicit Client(TLSClientOptions tls);

  // Sends the request: its method, URL, headers and whole body. Failures
  // are `METHOD "URL": cause`; a failed connection's cause is
  // "dial unix PATH: connect: <system text>"; a refused peer's is the
  // check's error itself; an ended context's is its error (Is finds it).
  base::Result<Response> Do(const base::http::Request& req) const;
  base::Result<Response> Do(const base::http::Request& req, const RequestOptions& options) const;

  const std::string& SocketPath() const { return path_; }

 struct Shared;  // the TLS options and the jar (with the connection cache)

 private:
  std::string path_;
  PeerCheckFunc check_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace network::http
