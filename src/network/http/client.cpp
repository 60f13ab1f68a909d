#include "network/http/client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "base/os.h"
#include "base/strings.h"

namespace network::http {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class Transfer;

// The multi handle, shared with the context's wake-up function so that a
// late wake-up never meets a handle already cleaned up.
struct Multi {
  CURLM* m = curl_multi_init();
  // The transfer told of the unix sockets this handle closes (a unix
  // transfer has a handle of its own): cleared as the transfer goes, so
  // that a socket closed later, with the handle, reaches no transfer.
  std::atomic<Transfer*> closing{nullptr};
  ~Multi() { curl_multi_cleanup(m); }
};

}  // namespace

// The kept-alive connections live in the connection caches of multi
// handles that the jar's transfers take one at a time, never in the share:
// libcurl's shared connection cache is not safe between threads (answers
// over HTTP/2 came cut short now and then while other threads' transfers
// ran).
struct CookieJar::Impl {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::mutex idle_mu;
  std::vector<std::shared_ptr<Multi>> idle;  // their transfers done
  static constexpr std::size_t kIdle = 16;

  Impl() {
    GlobalInit();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Impl() {
    idle.clear();  // their connections close before the share goes
    curl_share_cleanup(share);
  }

  // A multi handle for one transfer: the one last given back (its
  // connections the likeliest to be reused), else a new one.
  std::shared_ptr<Multi> Take() {
    std::lock_guard lock(idle_mu);
    if (idle.empty()) return std::make_shared<Multi>();
    std::shared_ptr<Multi> m = std::move(idle.back());
    idle.pop_back();
    return m;
  }
  // Back once its transfer is removed from it; beyond kIdle it goes, and
  // its connections with it.
  void Give(std::shared_ptr<Multi> m) {
    std::lock_guard lock(idle_mu);
    if (idle.size() < kIdle) idle.push_back(std::move(m));
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) { static_cast<Impl*>(self)->locks[data].unlock(); }
};

CookieJar::CookieJar() : impl_(std::make_shared<Impl>()) {}

struct Client::Shared {
  TLSClientOptions tls;

  explicit Shared(TLSClientOptions options) : tls(std::move(options)) {
    if (!tls.jar) tls.jar = std::make_shared<CookieJar>();
  }
};

namespace {

void SetBlob(CURL* easy, CURLoption option, const std::string& bytes) {
  curl_blob blob{const_cast<char*>(bytes.data()), bytes.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, option, &blob);
}

class Transfer final : public ResponseBody {
 public:
  Transfer(const base::Context& ctx, std::string method, std::string url, std::string path, PeerCheckFunc check,
           std::shared_ptr<Client::Shared> shared, RequestOptions options)
      : options_(options),
        ctx_(ctx),
        method_(std::move(method)),
        url_(std::move(url)),
        path_(std::move(path)),
        check_(std::move(check)),
        shared_(std::move(shared)) {}

  ~Transfer() override { Cleanup(); }

  base::Error Start(const base::http::Request& req, std::string body) {
    GlobalInit();
    body_ = std::move(body);
    multi_ = shared_ ? shared_->tls.jar->impl().Take() : std::make_shared<Multi>();
    easy_ = curl_easy_init();
    if (!multi_->m || !easy_) return Fail(base::New("curl: out of memory"));

    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    if (shared_) {
      const TLSClientOptions& tls = shared_->tls;
      curl_easy_setopt(easy_, CURLOPT_SHARE, tls.jar->impl().share);
      if (tls.direct) curl_easy_setopt(easy_, CURLOPT_PROXY, "");
      if (!tls.alpn) curl_easy_setopt(easy_, CURLOPT_SSL_ENABLE_ALPN, 0L);
      curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
      curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION,
                       tls.http2 && tls.alpn ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
      curl_easy_setopt(easy_, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
      // Never switched off: the peer and its name are always checked.
      curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
      // The given authorities alone: unless asked for, the system's bundle
      // and folder are dropped, not merely added to.
      if (!tls.system_roots) {
        curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
      } else {
        // The system's store as OpenSSL defines it: SSL_CERT_FILE and
        // SSL_CERT_DIR name it in place of the bundle and folder libcurl
        // was built with, as they do for every other OpenSSL client.
        if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
          curl_easy_setopt(easy_, CURLOPT_CAINFO, file);
        if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
          curl_easy_setopt(easy_, CURLOPT_CAPATH, dir);
      }
      if (!tls.ca_file.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, tls.ca_file.c_str());
      if (!tls.ca_pem.empty() || (!tls.system_roots && tls.ca_file.empty()))
        SetBlob(easy_, CURLOPT_CAINFO_BLOB, tls.ca_pem);
      if (!tls.cert_pem.empty()) {
        SetBlob(easy_, CURLOPT_SSLCERT_BLOB, tls.cert_pem);
        curl_easy_setopt(easy_, CURLOPT_SSLCERTTYPE, "PEM");
        SetBlob(easy_, CURLOPT_SSLKEY_BLOB, tls.key_pem);
        curl_easy_setopt(easy_, CURLOPT_SSLKEYTYPE, "PEM");
      }
      curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");  // the jar, in memory only
      curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &Transfer::OnSSLContext);
    } else {
      curl_easy_setopt(easy_, CURLOPT_UNIX_SOCKET_PATH, path_.c_str());
      curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http");
      curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
      curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
      curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
      multi_->closing = this;
      curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::OnCloseSocket);
      curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, multi_.get());
    }
    curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::OnData);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::OnConnected);
    curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);

    if (method_ == "GET" && body_.empty()) {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (method_ == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
      if (!body_.empty() || method_ == "POST" || method_ == "PUT" || method_ == "PATCH") {
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      }
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }

    // Exactly the caller's header fields: curl's own defaults are taken
    // back (a form content type for POST bodies, Accept, Expect).
    bool has_type = false;
    for (const auto& [key, values] : req.header) {
      if (base::EqualFold(key, "Content-Type")) has_type = true;
      for (const auto& v : values) headers_ = curl_slist_append(headers_, (key + ": " + v).c_str());
    }
    if (!has_type) headers_ = curl_slist_append(headers_, "Content-Type:");
    if (!req.header.Has("Accept")) headers_ = curl_slist_append(headers_, "Accept:");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);

    if (base::Error err = ctx_.Err()) return Fail(err);
    // One transfer per connection at a time: a cached connection is taken
    // only when idle, never multiplexed with another thread's transfer.
    curl_multi_setopt(multi_->m, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    curl_multi_add_handle(multi_->m, easy_);
    added_ = true;
    stop_wake_ = base::AfterFunc(ctx_, [multi = multi_] { curl_multi_wakeup(multi->m); });
    Drive([this] { return head_done_; });
    if (!head_done_) {
      if (!err_) err_ = base::io::ErrUnexpectedEOF;
      return err_;
    }
    return {};
  }

  base::io::IOResult Read(std::span<char> p) override {
    if (closed_) return {0, base::New("http: read on closed response body")};
    if (p.empty()) return {};
    if (pending_.empty() && !done_) Drive([this] { return !pending_.empty(); });
    if (!pending_.empty()) {
      size_t n = std::min(p.size(), pending_.size() - offset_);
      std::memcpy(p.data(), pending_.data() + offset_, n);
      offset_ += n;
      if (offset_ == pending_.size()) {
        pending_.clear();
        offset_ = 0;
      }
      return {n, base::Error()};
    }
    return {0, err_ ? err_ : base::io::ErrEOF};
  }

  base::Error Close() override {
    if (closed_) return {};
    closed_ = true;
    Cleanup();
    return {};
  }

  Response response;

 private:
  base::Error Fail(base::Error cause) {
    if (!err_) err_ = base::Errorf("%s %q: %w", Verb(), url_, cause);
    done_ = true;
    return err_;
  }
  // The method as client errors name it ("Get", "Post").
  std::string Verb() const {
    std::string v = method_;
    for (size_t i = 1; i < v.size(); ++i) v[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(v[i])));
    return v;
  }

  template <class Until>
  void Drive(Until until) {
    if (options_.idle_timeout > base::Duration()) idle_since_ = base::SystemClock()->Now();
    while (!done_ && !until()) {
      int running = 0;
      current_ = this;
      curl_multi_perform(multi_->m, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_->m, &left)) {
        if (msg->msg == CURLMSG_DONE) Finished(msg->data.result);
      }
      current_ = nullptr;
      if (done_ || until()) break;
      if (base::Error err = ctx_.Err()) {
        (void)Fail(err);
        Detach();
        break;
      }
      int wait = 1000;
      if (options_.idle_timeout > base::Duration()) {
        base::Duration left = options_.idle_timeout - base::SystemClock()->Since(idle_since_);
        if (left <= base::Duration()) {
          (void)Fail(TransportError(CURLE_OPERATION_TIMEDOUT, base::Errorf("no data received for %v", options_.idle_timeout)));
          Detach();
          break;
        }
        wait = static_cast<int>(std::min<int64_t>(wait, left.Milliseconds() + 1));
      }
      curl_multi_poll(multi_->m, nullptr, 0, wait, nullptr);
    }
  }

  // The transport's own account of a failure with code rc; cause, when
  // given, is what its message says.
  base::Error TransportError(CURLcode rc, base::Error cause = {}) {
    auto e = std::make_shared<TransferError>();
    e->curl_code = rc;
    e->text = curl_easy_strerror(rc);
    e->cause = std::move(cause);
    e->tls_alert = alert_;
    long value = 0;
    if (easy_ && curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &value) == CURLE_OK) e->verify_result = value;
    value = 0;
    if (easy_ && curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &value) == CURLE_OK) e->os_errno = static_cast<int>(value);
    value = 0;
    if (easy_ && curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &value) == CURLE_OK) e->request_sent = value > 0;
    return base::Error(std::move(e));
  }

  void Finished(CURLcode rc) {
    if (rc == CURLE_OK) {
      done_ = true;
      return;
    }
    if (rc == CURLE_COULDNT_CONNECT) CheckUnchecked();
    if (check_err_) {
      (void)Fail(check_err_);
    } else if (rc == CURLE_COULDNT_CONNECT && !shared_) {
      // Only what is known: curl has no error number for a peer that hung
      // up at once, nor for a listener whose backlog is full.
      long os = 0;
      curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os);
      base::Error cause =
          os != 0   ? base::Errorf("dial unix %s: connect: %w", path_, base::MakeErrno(static_cast<int>(os)))
          : hung_up_ ? base::io::ErrEOF
                     : base::Errorf("dial unix %s: %s", path_, curl_easy_strerror(rc));
      (void)Fail(TransportError(rc, cause));
    } else if (rc == CURLE_GOT_NOTHING || (rc == CURLE_RECV_ERROR && !head_done_)) {
      (void)Fail(TransportError(rc, base::io::ErrEOF));
    } else if (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR) {
      (void)Fail(TransportError(rc, base::io::ErrUnexpectedEOF));
    } else {
      (void)Fail(TransportError(rc));
    }
    Detach();
  }

  void Detach() {
    if (added_) {
      curl_multi_remove_handle(multi_->m, easy_);
      added_ = false;
    }
  }

  void Cleanup() {
    if (multi_ && !shared_) multi_->closing = nullptr;
    if (stop_wake_) {
      stop_wake_();
      stop_wake_ = nullptr;
    }
    Detach();
    if (easy_) curl_easy_cleanup(easy_);
    easy_ = nullptr;
    if (headers_) curl_slist_free_all(headers_);
    headers_ = nullptr;
    if (multi_ && shared_) shared_->tls.jar->impl().Give(std::move(multi_));
    multi_.reset();
    done_ = true;
  }

  static int OnConnected(void* self_ptr, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->checked_ = true;
    if (!self->check_) return CURL_PREREQFUNC_OK;
    if (self->socket_ == CURL_SOCKET_BAD) {
      self->check_err_ = base::New("no connected socket");
      return CURL_PREREQFUNC_ABORT;
    }
    if (base::Error err = self->check_(static_cast<int>(self->socket_))) {
      self->check_err_ = err;
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }

  // curl takes a connection whose peer hung up the moment it accepted for
  // one never made, and drops it unchecked (with no error number): such a
  // socket is checked as curl gives up on it, or as it closes it, so that
  // an impostor that hangs up at once is refused as any other peer is (the
  // kernel keeps a peer's credentials past its hang-up).
  static int OnCloseSocket(void* multi, curl_socket_t fd) {
    Transfer* self = static_cast<Multi*>(multi)->closing.load();
    if (self != nullptr && fd == self->socket_) {
      self->CheckUnchecked();
      self->socket_ = CURL_SOCKET_BAD;
    }
    return ::close(fd);
  }
  void CheckUnchecked() {
    if (checked_ || socket_ == CURL_SOCKET_BAD) return;
    // A socket that never connected has no peer.
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return;
    checked_ = true;
    hung_up_ = true;
    if (check_ && !check_err_) check_err_ = check_(static_cast<int>(socket_));
  }

  // Remembers the socket curl connects: this curl reports the active
  // socket only once a transfer has ended, too late for the peer check.
  static curl_socket_t OnOpenSocket(void* self_ptr, curlsocktype, curl_sockaddr* a) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->socket_ = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    return self->socket_ < 0 ? CURL_SOCKET_BAD : self->socket_;
  }

  // Every TLS connection made for a transfer reports the alerts its peer
  // sends to the transfer being driven on this thread (connections are
  // made and used only inside curl_multi_perform).
  static CURLcode OnSSLContext(CURL*, void* ctx, void*) {
    SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(ctx), [](const SSL*, int where, int ret) {
      if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT && current_ != nullptr) current_->alert_ = ret & 0xff;
    });
    return CURLE_OK;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->Received();
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    Response& r = self->response;
    if (line.starts_with("HTTP/")) {
      // A new head (after an interim 1xx one).
      r = Response{};
      size_t sp = line.find(' ');
      r.proto = std::string(line.substr(0, sp));
      if (sp != std::string_view::npos) {
        std::string_view rest = line.substr(sp + 1);
        int code = 0;
        std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()), code);
        r.status_code = code;
        r.status = std::string(rest);
      }
      return size * n;
    }
    if (line.empty()) {
      if (r.status_code >= 200) self->head_done_ = true;
      return size * n;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      r.header.Add(std::string(line.substr(0, colon)), std::string(base::TrimSpaceASCII(line.substr(colon + 1))));
    }
    return size * n;
  }

  static size_t OnData(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->Received();
    if (self->closed_) return 0;
    if (self->offset_ > 0 && self->offset_ == self->pending_.size()) {
      self->pending_.clear();
      self->offset_ = 0;
    }
    self->pending_.append(data, size * n);
    return size * n;
  }

  void Received() {
    if (options_.idle_timeout > base::Duration()) idle_since_ = base::SystemClock()->Now();
  }

  static thread_local Transfer* current_;

  RequestOptions options_;
  base::Time idle_since_;
  int alert_ = -1;
  base::Context ctx_;
  std::string method_, url_, path_;
  PeerCheckFunc check_;
  std::shared_ptr<Client::Shared> shared_;
  std::string body_;
  std::shared_ptr<Multi> multi_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  bool checked_ = false;  // the peer of socket_ was checked (or needs none)
  bool hung_up_ = false;  // curl gave up on a connection its peer ended at once
  bool added_ = false;
  std::function<bool()> stop_wake_;
  bool head_done_ = false;
  bool done_ = false;
  bool closed_ = false;
  base::Error err_;
  base::Error check_err_;
  std::string pending_;
  size_t offset_ = 0;
};

thread_local Transfer* Transfer::current_ = nullptr;

}  // namespace

Client::Client(std::string socket_path, PeerCheckFunc peer_check)
    : path_(std::move(socket_path)), check_(std::move(peer_check)) {}

Client::Client(TLSClientOptions tls) : shared_(std::make_shared<Shared>(std::move(tls))) {}

base::Result<Response> Client::Do(const base::http::Request& req) const { return Do(req, RequestOptions{}); }

base::Result<Response> Client::Do(const base::http::Request& req, const RequestOptions& options) const {
  std::string url = req.url.String();
  std::string body;
  if (req.body) {
    auto all = base::io::ReadAll(*req.body);
    if (!all) return std::unexpected(base::Errorf("%s %q: %w", req.method, url, all.error()));
    body = std::move(*all);
  }
  auto t = std::make_shared<Transfer>(req.Context(), req.method, url, path_, check_, shared_, options);
  QK_RETURN_IF_ERROR(t->Start(req, std::move(body)));
  Response r = std::move(t->response);
  r.body = t;
  return r;
}

}  // namespace network::http
