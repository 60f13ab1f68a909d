// HTTP/2 header limits, seen from a client that shows every frame: the
// libcurl client reports a closed connection and nothing of why.
#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/http.h"
#include "base/wait_testing.h"
#include "network/http/tls_testing.h"

namespace network::http {
namespace {

using testing::Authority;
using testing::TLSServed;

void Plain(base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("ok"); }

// What the server sent in answer to one request.
struct H2Outcome {
  std::optional<int> status;           // of the request's stream
  std::optional<uint32_t> reset;       // the error code of its reset
  std::optional<uint32_t> goaway;      // the error code of a GOAWAY
  bool closed = false;                 // the server ended the connection
};

// Keeps the error code of a GOAWAY in the session's user data (an Out).
template <class Out>
void KeepGoaway(nghttp2_session_callbacks* cbs) {
  nghttp2_session_callbacks_set_on_frame_recv_callback(
      cbs, [](nghttp2_session*, const nghttp2_frame* frame, void* user) -> int {
        if (frame->hd.type == NGHTTP2_GOAWAY) static_cast<Out*>(user)->goaway = frame->goaway.error_code;
        return 0;
      });
}

// nghttp2's view of header fields, which must outlive it.
std::vector<nghttp2_nv> Fields(std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<nghttp2_nv> nva;
  for (auto& [name, value] : fields) {
    nva.push_back({reinterpret_cast<uint8_t*>(name.data()), reinterpret_cast<uint8_t*>(value.data()), name.size(),
                   value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  return nva;
}

// One request with extra header fields over TLS and ALPN "h2", read until
// the stream ends or the server closes; every read gives up after 10 s.
class H2Probe {
 public:
  H2Probe(const std::string& address, const std::string& ca_pem) {
    ctx_ = testing::NewClientContext(ca_pem);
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

  // What a client that never opens its flow-control window sees of n
  // requests for path: each stream's reset, if any, the body bytes that
  // came, and how the connection ended. Reads until every stream ended or
  // the connection did (each read gives up after 10 s).
  struct Stalled {
    std::map<int32_t, uint32_t> resets;  // stream: error code
    std::size_t body = 0;
    std::optional<uint32_t> goaway;
    bool closed = false;
  };
  Stalled Unread(int n, const std::string& path) {
    Stalled out;
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_stream_close_callback(
        cbs, [](nghttp2_session*, int32_t id, uint32_t code, void* user) -> int {
          if (code != NGHTTP2_NO_ERROR) static_cast<Stalled*>(user)->resets[id] = code;
          return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        cbs, [](nghttp2_session*, uint8_t, int32_t, const uint8_t*, size_t len, void* user) -> int {
          static_cast<Stalled*>(user)->body += len;
          return 0;
        });
    KeepGoaway<Stalled>(cbs);
    nghttp2_session* s = nullptr;
    nghttp2_session_client_new(&s, cbs, &out);
    nghttp2_session_callbacks_del(cbs);
    nghttp2_settings_entry zero{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0};
    nghttp2_submit_settings(s, NGHTTP2_FLAG_NONE, &zero, 1);
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", "GET"}, {":scheme", "https"}, {":authority", "localhost"}, {":path", path}};
    std::vector<nghttp2_nv> nva = Fields(fields);
    for (int i = 0; i < n; ++i) EXPECT_GT(nghttp2_submit_request(s, nullptr, nva.data(), nva.size(), nullptr, nullptr), 0);
    Converse(s, out.closed, [&] { return static_cast<int>(out.resets.size()) == n; });
    char buf[16384];
    if (!out.closed) {
      errno = 0;
      out.closed = SSL_read(ssl_, buf, sizeof buf) <= 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    }
    nghttp2_session_del(s);
    return out;
  }

  // Sends what session s has and feeds it what comes until done() holds;
  // a failure names what it waited for once the bound passed or the
  // connection ended.
  template <class Done>
  ::testing::AssertionResult Pump(nghttp2_session* s, Done done, std::string_view what,
                                  std::chrono::milliseconds bound = base::testing::kWaitBound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    char buf[16384];
    for (;;) {
      const uint8_t* data = nullptr;
      ssize_t n;
      while ((n = nghttp2_session_mem_send(s, &data)) > 0) {
        if (SSL_write(ssl_, data, static_cast<int>(n)) <= 0) return ::testing::AssertionFailure() << "write failed";
      }
      if (done()) return ::testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() >= until) return base::testing::GaveUp(what, bound);
      pollfd p{fd_, POLLIN, 0};
      if (SSL_pending(ssl_) == 0 && ::poll(&p, 1, 20) <= 0) continue;
      int got = SSL_read(ssl_, buf, sizeof buf);
      if (got <= 0) return ::testing::AssertionFailure() << "the connection ended while waiting for " << what;
      if (nghttp2_session_mem_recv(s, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(got)) < 0) {
        return ::testing::AssertionFailure() << "the session failed while waiting for " << what;
      }
    }
  }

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
    nghttp2_session_callbacks_set_on_stream_close_callback(
        cbs, [](nghttp2_session*, int32_t, uint32_t code, void* user) -> int {
          if (code != NGHTTP2_NO_ERROR) static_cast<H2Outcome*>(user)->reset = code;
          return 0;
        });
    KeepGoaway<H2Outcome>(cbs);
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
    std::vector<nghttp2_nv> nva = Fields(fields);
    nghttp2_submit_settings(s, NGHTTP2_FLAG_NONE, nullptr, 0);
    const int32_t stream = nghttp2_submit_request(s, nullptr, nva.data(), nva.size(), nullptr, nullptr);
    EXPECT_GT(stream, 0);

    // Answered and ended.
    Converse(s, out.closed,
             [&] { return (out.status || out.reset) && nghttp2_session_find_stream(s, stream) == nullptr; });
    char buf[16384];
    // After a GOAWAY the session reads no more: the connection must end.
    if (out.goaway && !out.closed) {
      errno = 0;
      out.closed = SSL_read(ssl_, buf, sizeof buf) <= 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    }
    nghttp2_session_del(s);
    return out;
  }

 private:
  // Sends what the session has and feeds it what comes, until done() says
  // so, the session wants nothing more, or a read fails: closed when that
  // was a close or a reset (the server may leave a refused request unread),
  // not the read's own time limit.
  template <class Done>
  void Converse(nghttp2_session* s, bool& closed, Done done) {
    char buf[16384];
    while (nghttp2_session_want_read(s) || nghttp2_session_want_write(s)) {
      const uint8_t* data = nullptr;
      ssize_t n;
      while ((n = nghttp2_session_mem_send(s, &data)) > 0) {
        if (SSL_write(ssl_, data, static_cast<int>(n)) <= 0) break;
      }
      if (done()) return;
      errno = 0;
      int got = SSL_read(ssl_, buf, sizeof buf);
      if (got <= 0) {
        closed = errno != EAGAIN && errno != EWOULDBLOCK;
        return;
      }
      if (nghttp2_session_mem_recv(s, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(got)) < 0) return;
    }
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ready_ = false;
};

// The server allows 64 KiB of header fields in all (TLSServed). A list over
// it whose fields each fit nghttp2's decoder ends its stream (ENHANCE_YOUR_CALM)
// on a connection that stays usable; a single field the decoder refuses
// ends the connection with a GOAWAY saying why, never with a bare close.
TEST(H2HeaderLimits, ListOverTheLimitEndsItsStreamAndAFieldTheDecoderRefusesGetsAGoaway) {
  Authority ca = Authority::Make("ca");
  TLSServed served(Plain, ca);
  const std::string address = served.listener().Addr();

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extra;
    std::optional<int> status;
    std::optional<uint32_t> reset;
    std::optional<uint32_t> goaway;
  } cases[] = {
      {"within the limit", {{"x-a", std::string(1000, 'a')}}, 200, std::nullopt, std::nullopt},
      {"two fields over the list's limit",
       {{"x-a", std::string(40 << 10, 'a')}, {"x-b", std::string(40 << 10, 'b')}},
       std::nullopt,
       NGHTTP2_ENHANCE_YOUR_CALM,
       std::nullopt},
      // '~' has a long Huffman code, so the field goes out as it is: 70 KiB.
      {"one field over 64 KiB", {{"x-a", std::string(70 << 10, '~')}}, std::nullopt, std::nullopt,
       NGHTTP2_COMPRESSION_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H2Probe probe(address, ca.pem);
    ASSERT_TRUE(probe.ready());
    H2Outcome got = probe.Get(c.extra);
    EXPECT_EQ(got.status, c.status);
    if (c.reset) {
      EXPECT_EQ(got.reset, c.reset);
      EXPECT_FALSE(got.closed);
    }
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

// A client that never opens its window holds no more than the connection's
// bound: the handlers' writes wait under their deadline and fail, each
// stream is reset with its bytes freed, and the connection, none of whose
// streams moved, goes away. An event stream's flush fails at its own
// deadline the same way.
TEST(H2FlowControl, StreamsAClientNeverLetsSendAreResetAndTheirConnectionGoes) {
  const std::string body(1 << 20, 'x');
  std::mutex mu;
  std::vector<std::string> failures;
  auto handler = [&](base::http::ResponseWriter& w, base::http::Request& r) {
    base::Error err;
    if (r.url.path == "/stream") {
      (void)w.SetWriteDeadline(base::SystemClock()->Now().Add(300 * base::Millisecond));
      (void)w.Write("event: a\ndata:\n\n");
      err = w.Flush();
    } else {
      err = w.Write(body);
    }
    std::lock_guard lock(mu);
    failures.push_back(err ? r.url.path + ": " + err.Message() : r.url.path + ": none");
  };
  Authority ca = Authority::Make("ca");
  TLSServed served(handler, ca, "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers, [](ServerOptions& o) {
    o.write_timeout = 500 * base::Millisecond;
    o.max_h2_buffered = 256 << 10;
  });
  const std::string address = served.listener().Addr();

  for (const std::string path : {"/pending", "/stream"}) {
    SCOPED_TRACE(path);
    {
      std::lock_guard lock(mu);
      failures.clear();
    }
    H2Probe probe(address, ca.pem);
    ASSERT_TRUE(probe.ready());
    H2Probe::Stalled got = probe.Unread(20, path);
    EXPECT_EQ(got.resets.size(), 20u);
    for (const auto& [id, code] : got.resets) EXPECT_EQ(code, NGHTTP2_CANCEL) << id;
    EXPECT_EQ(got.body, 0u);
    EXPECT_EQ(got.goaway, std::optional<uint32_t>(NGHTTP2_NO_ERROR));
    EXPECT_TRUE(got.closed);
    std::lock_guard lock(mu);
    // Every handler that ran met its deadline or the reset; none got its
    // whole body queued.
    for (const std::string& f : failures) EXPECT_NE(f, path + ": none");
  }

  // The server still serves (a client that reads gets whole bodies of any
  // size: TLS.LargeBodiesOverBothProtocols).
  H2Probe after(address, ca.pem);
  ASSERT_TRUE(after.ready());
  EXPECT_EQ(after.Get({}).status, 200);
}


// What streams hold for a client that takes nothing counts against the
// connection's bound until the stream goes: with room for one body of
// three, a second body's write waits and fails at its deadline, and once
// the client resets the first stream its room serves a third.
TEST(H2FlowControl, QueuedBytesCountAgainstTheConnectionUntilTheirStreamGoes) {
  constexpr std::size_t kBody = 200 << 10;
  std::mutex mu;
  std::map<std::string, std::string> writes;  // path: the write's outcome
  auto handler = [&](base::http::ResponseWriter& w, base::http::Request& r) {
    (void)w.SetWriteDeadline(base::SystemClock()->Now().Add(base::Second));
    base::Error err = w.Write(std::string(kBody, 'x'));
    std::lock_guard lock(mu);
    writes[r.url.path] = err ? err.Message() : "none";
  };
  auto written = [&](const std::string& path) {
    std::lock_guard lock(mu);
    auto it = writes.find(path);
    return it == writes.end() ? std::string() : it->second;
  };
  Authority ca = Authority::Make("ca");
  TLSServed served(handler, ca, "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers, [](ServerOptions& o) {
    o.write_timeout = 30 * base::Second;  // no stream stalls out meanwhile
    o.max_h2_buffered = 256 << 10;
  });
  H2Probe probe(served.listener().Addr(), ca.pem);
  ASSERT_TRUE(probe.ready());

  struct Resets {
    std::map<int32_t, uint32_t> codes;
  } resets;
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_stream_close_callback(
      cbs, [](nghttp2_session*, int32_t id, uint32_t code, void* user) -> int {
        static_cast<Resets*>(user)->codes[id] = code;
        return 0;
      });
  nghttp2_session* s = nullptr;
  nghttp2_session_client_new(&s, cbs, &resets);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry zero{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0};
  nghttp2_submit_settings(s, NGHTTP2_FLAG_NONE, &zero, 1);
  auto open = [&](const std::string& path) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", "GET"}, {":scheme", "https"}, {":authority", "localhost"}, {":path", path}};
    std::vector<nghttp2_nv> nva = Fields(fields);
    int32_t id = nghttp2_submit_request(s, nullptr, nva.data(), nva.size(), nullptr, nullptr);
    EXPECT_GT(id, 0) << path;
    return id;
  };

  const int32_t first = open("/first");
  EXPECT_TRUE(probe.Pump(s, [&] { return !written("/first").empty(); }, "the first body's write"));
  EXPECT_EQ(written("/first"), "none");

  const int32_t second = open("/second");
  EXPECT_TRUE(probe.Pump(s, [&] { return !written("/second").empty(); }, "the second body's write"));
  ASSERT_NE(written("/second"), "none") << "a second body fit beside the first";
  EXPECT_TRUE(probe.Pump(s, [&] { return resets.codes.contains(second); }, "the second stream's reset"));
  EXPECT_EQ(resets.codes[second], NGHTTP2_CANCEL);

  nghttp2_submit_rst_stream(s, NGHTTP2_FLAG_NONE, first, NGHTTP2_CANCEL);
  const int32_t third = open("/third");
  EXPECT_TRUE(probe.Pump(s, [&] { return !written("/third").empty(); }, "the third body's write"));
  EXPECT_EQ(written("/third"), "none") << "the reset stream's room did not come back";
  EXPECT_FALSE(resets.codes.contains(third));
  nghttp2_session_del(s);
}

}  // namespace
}  // namespace network::http
