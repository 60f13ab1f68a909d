// TLS: the server's context (its versions, suites, certificate and
// protocols), the socket beneath a session, the look at a client's hello,
// and a connection's handshake, which ends with its principal known and its
// served slot taken.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/http/share.h"
#include "network/http/connection_internal.h"

namespace network::http {

namespace {

std::string Der(X509* x) {
  int n = i2d_X509(x, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<std::size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(x, &p);
  return out;
}

std::shared_ptr<base::http::ConnectionState> StateOf(SSL* ssl) {
  auto st = std::make_shared<base::http::ConnectionState>();
  st->version = static_cast<uint16_t>(SSL_version(ssl));
  st->handshake_complete = SSL_is_init_finished(ssl) == 1;
  st->did_resume = SSL_session_reused(ssl) == 1;
  if (const SSL_CIPHER* c = SSL_get_current_cipher(ssl)) {
    st->cipher_suite = static_cast<uint16_t>(SSL_CIPHER_get_protocol_id(c));
  }
  if (const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) st->server_name = sni;
  const unsigned char* alpn = nullptr;
  unsigned int alpn_len = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
  st->negotiated_protocol.assign(reinterpret_cast<const char*>(alpn), alpn_len);
  // A server's view of the chain lacks the leaf: it comes first.
  if (X509* leaf = SSL_get0_peer_certificate(ssl)) {
    st->peer_certificates.push_back(Der(leaf));
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
      for (int i = 0; i < sk_X509_num(chain); ++i) st->peer_certificates.push_back(Der(sk_X509_value(chain, i)));
    }
  }
  return st;
}

int CertCallback(SSL* ssl, void* arg) {
  const auto* config = static_cast<const TLSConfig*>(arg);
  std::shared_ptr<const TLSCertificate> cert = config->get_certificate ? config->get_certificate() : nullptr;
  if (!cert || cert->chain.empty() || cert->key.Empty()) return 0;
  if (SSL_use_certificate(ssl, cert->chain[0].native()) != 1) return 0;
  if (SSL_use_PrivateKey(ssl, cert->key.native()) != 1) return 0;
  for (std::size_t i = 1; i < cert->chain.size(); ++i) {
    if (SSL_add1_chain_cert(ssl, cert->chain[i].native()) != 1) return 0;
  }
  return 1;
}

// Asked for, never required, never verified here: the handler decides
// what a presented certificate is worth.
int AcceptAnyPeer(int, X509_STORE_CTX*) { return 1; }

int SelectProtocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                   unsigned int inlen, void* arg) {
  const auto* config = static_cast<const TLSConfig*>(arg);
  for (const std::string& want : config->next_protos) {
    for (unsigned int i = 0; i < inlen;) {
      unsigned int n = in[i];
      if (i + 1 + n > inlen) break;
      if (n == want.size() && std::memcmp(in + i + 1, want.data(), n) == 0) {
        *out = in + i + 1;
        *outlen = static_cast<unsigned char>(n);
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + n;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}
// before our close_notify must not raise SIGPIPE in the process.
struct SocketBio {
  static int Write(BIO* b, const char* in, int n) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    ssize_t r = ::send(fd, in, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
    return static_cast<int>(r);
  }
  static int Read(BIO* b, char* out, int n) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    ssize_t r = ::recv(fd, out, static_cast<std::size_t>(n), 0);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
    return static_cast<int>(r);
  }
  static long Ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }
  static int Create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
  }

  static BIO* New(int fd) {
    static BIO_METHOD* method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
      BIO_meth_set_write(m, &Write);
      BIO_meth_set_read(m, &Read);
      BIO_meth_set_ctrl(m, &Ctrl);
      BIO_meth_set_create(m, &Create);
      return m;
    }();
    BIO* b = BIO_new(method);
    if (b != nullptr) BIO_set_data(b, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return b;
  }
};

// The user a peer's certificate names when it bears the signature of the
// certificate this server showed in the handshake (its common name, as the
// notary issues them); "" for any other certificate, or none: anyone can
// make one.
std::string SignedUser(SSL* ssl) {
  X509* own = SSL_get_certificate(ssl);
  X509* peer = SSL_get0_peer_certificate(ssl);
  EVP_PKEY* key = own != nullptr ? X509_get0_pubkey(own) : nullptr;
  bool signed_by = peer != nullptr && key != nullptr && X509_verify(peer, key) == 1;
  std::string user;
  if (signed_by) {
    char cn[256];
    int n = X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof cn) user.assign(cn, static_cast<std::size_t>(n));
  }
  ERR_clear_error();
  return user;
}

}  // namespace

SSL_CTX* NewServerContext(const TLSConfig& config) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // TLS 1.2 only with forward secrecy and AEAD; 1.3's suites are all so.
  SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20");
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &AcceptAnyPeer);
  SSL_CTX_set_cert_cb(ctx, &CertCallback, const_cast<TLSConfig*>(&config));
  SSL_CTX_set_alpn_select_cb(ctx, &SelectProtocol, const_cast<TLSConfig*>(&config));
  static const unsigned char kContext[] = "network-http";
  SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
  return ctx;
}

// The socket beneath a TLS session, written with MSG_NOSIGNAL: a peer gone

bool FirstRecordWhole(int fd) {
  unsigned char head[5];
  if (::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof head)) return false;
  int there = 0;
  if (head[0] != 0x16 || ::ioctl(fd, FIONREAD, &there) != 0) return false;
  return there >= static_cast<int>(sizeof head) + ((head[3] << 8) | head[4]);
}

void Server::Impl::Connection::HandshakeReady(uint32_t events) {
  // Its time is over, or its socket is hung up (it gave way to a newer
  // one, say), which no handshake gets past: ended here, unless a step of
  // it is queued or running (that step sees the same).
  const bool over = events == 0 || (events & (EPOLLHUP | EPOLLERR));
  if (over && !handshake_queued) {
    if (std::unique_lock lock(drive, std::try_to_lock); lock.owns_lock()) {
      if (phase == Phase::kHandshake && !handshake_queued) End();
      return;
    }
  }
  QueueHandshake(events);
}

void Server::Impl::Connection::QueueHandshake(uint32_t events) {
  // One step queued at a time: the step reads whatever the socket has then,
  // so an event that comes meanwhile adds nothing to it.
  if (handshake_queued.exchange(true)) return;
  srv.handshakers->Submit([self = shared_from_this(), events] {
    std::lock_guard lock(self->drive);
    self->handshake_queued = false;
    if (self->phase == Phase::kHandshake) self->Handshake(events);
  });
}

void Server::Impl::Connection::Handshake(uint32_t events) {
  // Its time is over, or it gave way to a newer one (hung up) before its
  // session was made.
  if (events == 0 || (stream.ssl == nullptr && (events & (EPOLLHUP | EPOLLERR))) ||
      (handshake_deadline && std::chrono::steady_clock::now() >= *handshake_deadline)) {
    End();
    return;
  }
  if (stream.ssl == nullptr) {
    stream.ssl = SSL_new(srv.ssl_ctx);
    BIO* bio = stream.ssl != nullptr ? SocketBio::New(fd) : nullptr;
    if (bio == nullptr) {
      End();
      return;
    }
    SSL_set_bio(stream.ssl, bio, bio);
  }
  // Known before the hello is answered: the client may be one round trip
  // from done as soon as the answer leaves.
  if (!hello && FirstRecordWhole(fd)) hello = true;
  ERR_clear_error();
  int r = SSL_accept(stream.ssl);
  if (r == 1) {
    tls = StateOf(stream.ssl);
    // A client that shows a certificate this server signed (as its notary
    // does) is its user, and shares that user's turns however many
    // certificates it holds; the anonymous ones keep theirs. Any other
    // certificate costs nothing to make, so it is anonymous here. A unix
    // peer is its own user whatever it shows.
    if (turn_key.empty() && !tls->peer_certificates.empty()) {
      if (std::string user = SignedUser(stream.ssl); !user.empty()) {
        turn_key = "uid " + user;
        conn_ctx = base::http::WithPrincipal(conn_ctx, turn_key);
      }
    }
    // Done with what it owed, it waits for its first request as a
    // kept-alive connection waits for its next: at the cap it goes as the
    // least recently used idle one would, from now, over either protocol.
    // (As one that had sent nothing, it went first: handshakes done at
    // once, each of a principal's newcomers then closed the one done a
    // moment before, whose request was on its way.) A head it then waits
    // for ends that standing. Standing before its slot is taken, it is
    // never seen at the cap as one that sent nothing.
    proven = true;
    if (!Admit()) {
      End();
      return;
    }
    Served();
    if (tls->negotiated_protocol == "h2") {
      StartH2();
    } else {
      Idle();
      phase = Phase::kHead;
      Head(EPOLLIN);
    }
    return;
  }
  int e = SSL_get_error(stream.ssl, r);
  uint32_t want = e == SSL_ERROR_WANT_READ    ? uint32_t{EPOLLIN}
                  : e == SSL_ERROR_WANT_WRITE ? uint32_t{EPOLLOUT}
                                              : 0u;
  if (want == 0) {
    End();
    return;
  }
  if (!hello && SSL_get_state(stream.ssl) != TLS_ST_BEFORE) hello = true;
  Wait(want, handshake_deadline);
}

}  // namespace network::http
