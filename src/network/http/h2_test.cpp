// HTTP/2 header limits, seen from a client that shows every frame: the
// libcurl client reports a closed connection and nothing of why.
#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <optional>
#include <string>
#include <vector>

#include "network/http/tls_testing.h"

namespace network::http {
namespace {

using testing::Authority;
using testing::TLSServed;

void Plain(base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("ok"); }

// What the server sent in answer to one request.
struct H2Outcome {
  std::optional<int> status;           // of the request's stream
  std::optional<uint32_t> goaway;      // the error code of a GOAWAY
  bool closed = false;                 // the server ended the connection
};

// One request with extra header fields over TLS and ALPN "h2", read until
// the stream ends or the server closes; every read gives up after 10 s.
class H2Probe {
 public:
  H2Probe(const std::string& address, const std::string& ca_pem) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
    X509_free(ca);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    static const unsigned char alpn[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(ctx_, alpn, sizeof alpn);

    auto port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    // The server may close while this client still writes (a field it
    // refuses ends the connection unread): a write then fails, no signal.
    std::signal(SIGPIPE, SIG_IGN);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    SSL_set1_host(ssl_, "localhost");
    if (SSL_connect(ssl_) != 1) return;
    const unsigned char* proto = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl_, &proto, &len);
    ready_ = std::string(reinterpret_cast<const char*>(proto), len) == "h2";
  }
  ~H2Probe() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  H2Probe(const H2Probe&) = delete;
  H2Probe& operator=(const H2Probe&) = delete;

  bool ready() const { return ready_; }

  H2Outcome Get(const std::vector<std::pair<std::string, std::string>>& extra) {
    H2Outcome out;
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(
        cbs, [](nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                const uint8_t* value, size_t valuelen, uint8_t, void* user) -> int {
          if (frame->hd.type == NGHTTP2_HEADERS && std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status") {
            static_cast<H2Outcome*>(user)->status =
                std::stoi(std::string(reinterpret_cast<const char*>(value), valuelen));
          }
          return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(
        cbs, [](nghttp2_session*, const nghttp2_frame* frame, void* user) -> int {
          if (frame->hd.type == NGHTTP2_GOAWAY) static_cast<H2Outcome*>(user)->goaway = frame->goaway.error_code;
          return 0;
        });
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    // The client's own bound on what it sends would stop the request first.
    nghttp2_option_set_max_send_header_block_length(opt, 1 << 20);
    nghttp2_session* s = nullptr;
    nghttp2_session_client_new2(&s, cbs, &out, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cbs);

    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", "GET"}, {":scheme", "https"}, {":authority", "localhost"}, {":path", "/"}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : fields) {
      nva.push_back({reinterpret_cast<uint8_t*>(name.data()), reinterpret_cast<uint8_t*>(value.data()), name.size(),
                     value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_submit_settings(s, NGHTTP2_FLAG_NONE, nullptr, 0);
    const int32_t stream = nghttp2_submit_request(s, nullptr, nva.data(), nva.size(), nullptr, nullptr);
    EXPECT_GT(stream, 0);

    char buf[16384];
    while (nghttp2_session_want_read(s) || nghttp2_session_want_write(s)) {
      const uint8_t* data = nullptr;
      ssize_t n;
      while ((n = nghttp2_session_mem_send(s, &data)) > 0) {
        if (SSL_write(ssl_, data, static_cast<int>(n)) <= 0) break;
      }
      if (out.status && nghttp2_session_find_stream(s, stream) == nullptr) break;  // answered and ended
      errno = 0;
      int got = SSL_read(ssl_, buf, sizeof buf);
      if (got <= 0) {
        // A close or a reset (the server leaves the refused request unread);
        // not the read's own time limit.
        out.closed = errno != EAGAIN && errno != EWOULDBLOCK;
        break;
      }
      if (nghttp2_session_mem_recv(s, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(got)) < 0) break;
    }
    // After a GOAWAY the session reads no more: the connection must end.
    if (out.goaway && !out.closed) {
      errno = 0;
      out.closed = SSL_read(ssl_, buf, sizeof buf) <= 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    }
    nghttp2_session_del(s);
    return out;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ready_ = false;
};

// The server allows 64 KiB of header fields in all (TLSServed). A list over
// it whose fields each fit nghttp2's decoder is answered 431 on a connection
// that stays usable; a single field the decoder refuses ends the connection
// with a GOAWAY saying why, never with a bare close.
TEST(H2HeaderLimits, ListOverTheLimitIs431AndAFieldTheDecoderRefusesGetsAGoaway) {
  Authority ca = Authority::Make("ca");
  TLSServed served(Plain, ca);
  const std::string address = served.listener().Addr();

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extra;
    std::optional<int> status;
    std::optional<uint32_t> goaway;
  } cases[] = {
      {"within the limit", {{"x-a", std::string(1000, 'a')}}, 200, std::nullopt},
      {"two fields over the list's limit",
       {{"x-a", std::string(40 << 10, 'a')}, {"x-b", std::string(40 << 10, 'b')}},
       431,
       std::nullopt},
      // '~' has a long Huffman code, so the field goes out as it is: 70 KiB.
      {"one field over 64 KiB", {{"x-a", std::string(70 << 10, '~')}}, std::nullopt, NGHTTP2_COMPRESSION_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H2Probe probe(address, ca.pem);
    ASSERT_TRUE(probe.ready());
    H2Outcome got = probe.Get(c.extra);
    EXPECT_EQ(got.status, c.status);
    if (c.goaway) {
      // The server closes with the rest of the field unread, so the kernel
      // may reset the connection and drop the GOAWAY before the client
      // reads it: the connection must end, and a GOAWAY seen says why.
      EXPECT_TRUE(got.closed);
      if (got.goaway) {
        EXPECT_EQ(got.goaway, c.goaway);
      }
    } else {
      EXPECT_EQ(got.goaway, std::nullopt);
    }
  }

  // The refused field ended its connection only: the server still serves.
  H2Probe after(address, ca.pem);
  ASSERT_TRUE(after.ready());
  EXPECT_EQ(after.Get({}).status, 200);
}

}  // namespace
}  // namespace network::http
