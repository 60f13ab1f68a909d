/*
 * Turns a parsed request head into a Request, runs a handler on it and writes the answer to a
 * ResponseSink. Serve builds the request with NewServerRequest, answers a failure itself, and
 * otherwise hands over to serveWith, where a ServerWriter collects status, header and the first
 * body bytes. The header leaves once: when the buffer overflows, when the handler flushes, or when
 * Finish runs after the handler. CheckHead runs a handler through the same writer without a body,
 * and either finishes its answer or returns the context and header fields for the later handling.
 */
#include "base/http/adapter.h"

#include <charconv>
#include <mutex>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/http/http_internal.h"
#include "base/http/mime.h"

namespace base::http {
namespace detail {

namespace {

// Bytes held back before the header goes out, so that the type can be
// sniffed and a short answer can carry its Content-Length.
constexpr std::size_t kBufferBeforeSend = 2048;

bool BodyAllowedForStatus(int code) {
  if (code >= 100 && code <= 199) return false;
  return code != kStatusNoContent && code != kStatusNotModified;
}

}  // namespace

// Moves through three states: open, status fixed (wrote_header_), header sent (sent_). Commit
// makes the last step, at most once per response; after it, writes bypass the buffer. The sink is
// held by reference and must outlive the writer.
class ServerWriter : public ResponseWriter {
 public:
  ServerWriter(ResponseSink& sink, const Request& r, http::Header header = {})
      : sink_(sink), head_(r.method == "HEAD"), header_(std::move(header)) {}

  http::Header& Header() override { return header_; }

  void WriteHeader(int code) override {
    if (wrote_header_) return;  // one status per response
    if (code < 100 || code > 999) code = kStatusInternalServerError;
    wrote_header_ = true;
    status_ = code;
    // The copy fixes the header at this moment. The handler can still reach header_, but later
    // changes there have no effect on what is sent.
    snapshot_ = header_;
    if (auto cl = snapshot_.Get("Content-Length"); !cl.empty()) {
      int64_t n = 0;
      auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
      // The whole value must be a non-negative decimal: "5x" leaves p before the end and "-1"
      // gives a negative n. Either is dropped from the snapshot, and Commit may compute a length
      // instead.
      if (ec == std::errc() && p == cl.data() + cl.size() && n >= 0) {
        declared_ = n;
      } else {
        snapshot_.Del("Content-Length");
      }
    }
  }

  base::Error Write(std::string_view data) override {
    if (!wrote_header_) WriteHeader(kStatusOK);
    if (err_) return err_;
    if (!BodyAllowedForStatus(status_)) return ErrBodyNotAllowed;
    // The refused write is not counted and err_ stays unset, so a shorter one can still succeed:
    // with 3 declared and 2 written, two bytes fail (4 > 3) but one fits.
    if (declared_ >= 0 && written_ + static_cast<int64_t>(data.size()) > declared_) {
      return New("http: wrote more than the declared Content-Length");
    }
    written_ += static_cast<int64_t>(data.size());
    if (!sent_) {
      std::size_t room = kBufferBeforeSend - std::min(kBufferBeforeSend, buf_.size());
      if (head_) {
        buf_.append(data.substr(0, room));  // only for sniffing; HEAD sends no body
        return {};
      }
      // Two writes of 1500 bytes show the switch: the first is buffered, the second would make
      // 3000 > 2048, so Commit sends the header and the first 1500 bytes, and the second goes
      // straight to the sink below.
      if (buf_.size() + data.size() <= kBufferBeforeSend) {
        buf_.append(data);
        return {};
      }
      QK_RETURN_IF_ERROR(Commit(false, data));
    }
    if (head_) return {};
    return Fail(sink_.SendBody(data));
  }

  base::Error Flush() override {
    if (!wrote_header_) WriteHeader(kStatusOK);
    if (err_) return err_;
    if (!sent_) QK_RETURN_IF_ERROR(Commit(false));
    ++flushes_;
    return Fail(sink_.Flush());
  }

  bool Flushable() const override { return true; }
  base::Error SetReadDeadline(const Deadline& d) override { return sink_.SetReadDeadline(d); }
  base::Error SetWriteDeadline(const Deadline& d) override { return sink_.SetWriteDeadline(d); }
  base::Error ReleaseWorker() override { return sink_.ReleaseWorker(); }

  // Completes the response after the handler returned.
  base::Error Finish() {
    if (!wrote_header_) WriteHeader(kStatusOK);
    if (!sent_ && !err_) (void)Commit(true);
    return sink_err_;
  }

  base::Error SinkError() const { return sink_err_; }
  // Whether the handler began an answer (a status, a write or a flush).
  bool Began() const { return wrote_header_; }

 private:
  // Keeps the sink's first error for Finish and makes later writes and flushes return it. The
  // refusal of an invalid header sets err_ directly, so it reaches the handler but is not reported
  // as a sink failure.
  base::Error Fail(base::Error err) {
    if (err && !sink_err_) {
      sink_err_ = err;
      err_ = err;
    }
    return err;
  }

  // Sends the status and the header, then what was buffered. pending is
  // the write that made the buffer overflow (for sniffing only).
  base::Error Commit(bool final, std::string_view pending = {}) {
    // Set before anything is sent, so that Finish does not try a second header after a failure
    // here.
    sent_ = true;
    http::Header h = snapshot_;
    bool body_allowed = BodyAllowedForStatus(status_);
    if (status_ == kStatusNotModified) {
      h.Del("Content-Type");
      h.Del("Content-Length");
      h.Del("Transfer-Encoding");
    } else if (!body_allowed) {
      h.Del("Content-Length");
      h.Del("Transfer-Encoding");
    } else {
      // An empty body gets no type, and neither does an encoded one, whose bytes are the encoded
      // form rather than the content.
      if (!h.Has("Content-Type") && h.Get("Content-Encoding").empty() && !(buf_.empty() && pending.empty())) {
        std::string sniff = buf_.substr(0, 512);
        if (sniff.size() < 512) sniff.append(pending.substr(0, 512 - sniff.size()));
        h.Set("Content-Type", DetectContentType(sniff));
      }
      // Only at the end is written_ the full length. An empty GET answer gets 0, but a HEAD
      // handler that wrote nothing gets no length, since it may have skipped a body that GET would
      // have.
      if (final && !h.Has("Content-Length") && !h.Has("Transfer-Encoding") && (!head_ || written_ > 0)) {
        h.Set("Content-Length", std::to_string(written_));
      }
    }
    if (h.Validate()) {
      // A header that would let a value break out of its line is never
      // sent; the client gets a plain 500 instead.
      err_ = ErrInvalidHeader;
      http::Header clean{{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
      std::string body = "Internal Server Error\n";
      clean.Set("Content-Length", std::to_string(body.size()));
      if (Fail(sink_.SendHeader(kStatusInternalServerError, clean))) return err_;
      if (!head_) (void)Fail(sink_.SendBody(body));
      return ErrInvalidHeader;
    }
    if (Fail(sink_.SendHeader(status_, h))) return sink_err_;
    if (!head_ && body_allowed && !buf_.empty()) {
      if (Fail(sink_.SendBody(buf_))) return sink_err_;
    }
    buf_.clear();
    return {};
  }

  ResponseSink& sink_;
  bool head_;
  http::Header header_;
  http::Header snapshot_;
  bool wrote_header_ = false;
  bool sent_ = false;
  int status_ = kStatusOK;
  int64_t declared_ = -1;
  // Body bytes accepted, including those still buffered and those a HEAD answer discards.
  int64_t written_ = 0;
  std::string buf_;
  int flushes_ = 0;
  base::Error err_;
  base::Error sink_err_;
};

}  // namespace detail

namespace {

base::Error BadRequest(std::string message, int code = kStatusBadRequest) {
  return MakeError<StatusError>(code, New(std::move(message)));
}

bool ValidMethodToken(std::string_view m) {
  if (m.empty()) return false;
  for (unsigned char c : m) {
    if (c <= ' ' || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// An empty value passes, so HTTP/1.1 needs the field but not a value in it. "/", "@", "?" and
// spaces fail; bytes from 0x80 up are let through.
bool ValidHostHeader(std::string_view h) {
  for (unsigned char c : h) {
    bool ok = ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9') || c >= 0x80 ||
              std::string_view("!$%&'()*+,-.:;=[]_~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

Result<std::pair<int, int>> ParseProto(std::string_view proto) {
  if (proto == "HTTP/1.1") return std::pair{1, 1};
  if (proto == "HTTP/1.0") return std::pair{1, 0};
  if (proto == "HTTP/2.0" || proto == "HTTP/2") return std::pair{2, 0};
  return std::unexpected(BadRequest(Sprintf("malformed HTTP version %q", proto)));
}

}  // namespace

Result<Request> NewServerRequest(Incoming in) {
  if (!ValidMethodToken(in.method)) return std::unexpected(BadRequest(Sprintf("invalid method %q", in.method)));
  auto [major, minor] = QK_TRY(ParseProto(in.proto));

  Request r = Request().WithContext(std::move(in.ctx));
  r.method = std::move(in.method);
  r.proto = major == 2 ? "HTTP/2.0" : in.proto;
  r.proto_major = major;
  r.proto_minor = minor;
  r.request_uri = in.target;
  r.remote_addr = std::move(in.remote_addr);
  r.tls = std::move(in.tls);
  r.form_limits = in.limits;

  if (r.method == "CONNECT" && !in.target.starts_with('/')) {
    r.url.host = in.target;
  } else {
    auto u = url::ParseRequestURI(in.target);
    if (!u) return std::unexpected(MakeError<StatusError>(kStatusBadRequest, u.error()));
    r.url = std::move(*u);
  }

  for (const auto& [key, values] : in.header) {
    if (!ValidHeaderFieldName(key)) {
      return std::unexpected(BadRequest(Sprintf("invalid header field name %q", key)));
    }
    for (const auto& v : values) {
      if (!ValidHeaderFieldValue(v)) {
        return std::unexpected(BadRequest(Sprintf("invalid header field value for %q", key)));
      }
      r.header.Add(key, v);
    }
  }

  auto hosts = r.header.Values("Host");
  if (hosts.size() > 1) return std::unexpected(BadRequest("too many Host headers"));
  if (hosts.empty() && major == 1 && minor == 1) return std::unexpected(BadRequest("missing required Host header"));
  std::string host = hosts.empty() ? "" : hosts.front();
  if (!ValidHostHeader(host)) return std::unexpected(BadRequest("malformed Host header"));
  // The host of an absolute target wins over the Host field, which must still be present on
  // HTTP/1.1 and well formed.
  r.host = r.url.host.empty() ? host : r.url.host;
  r.header.Del("Host");

  auto lengths = r.header.Values("Content-Length");
  bool chunked = r.header.Has("Transfer-Encoding");
  if (chunked) {
    auto te = r.header.Values("Transfer-Encoding");
    if (te.size() != 1 || te.front() != "chunked") {
      return std::unexpected(BadRequest(Sprintf("unsupported transfer encoding: %q", te.front()),
                                        kStatusNotImplemented));
    }
    if (!lengths.empty()) {
      return std::unexpected(BadRequest("http: request with both Content-Length and Transfer-Encoding"));
    }
    r.content_length = -1;
  } else if (!lengths.empty()) {
    for (const auto& l : lengths) {
      if (l != lengths.front()) {
        return std::unexpected(BadRequest("http: message cannot contain multiple Content-Length headers"));
      }
    }
    std::string_view text = lengths.front();
    int64_t n = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The signs are checked by hand because from_chars reads "-0" as 0. A number too large for
    // int64_t, such as 99999999999999999999, sets ec.
    if (text.empty() || text[0] == '-' || text[0] == '+' || ec != std::errc() || p != text.data() + text.size()) {
      return std::unexpected(BadRequest(Sprintf("bad Content-Length %q", text)));
    }
    if (n > in.max_body_bytes) {
      return std::unexpected(MakeError<StatusError>(kStatusRequestEntityTooLarge,
                                                    MakeError<MaxBytesError>(in.max_body_bytes)));
    }
    r.content_length = n;
  } else if (major >= 2) {
    // HTTP/2 can carry a body without announcing its length, so a present stream means unknown
    // (-1). Over HTTP/1, no length and no coding means no body.
    r.content_length = in.body ? -1 : 0;
  } else {
    r.content_length = 0;
  }

  std::shared_ptr<io::Reader> body = in.body;
  if (!body || r.content_length == 0) body = std::make_shared<io::StringReader>("");
  // The body handed on is not null even when there is none to read. The limit is the announced
  // length where there is one, else the cap, so a chunked body is only found too large while it is
  // read.
  r.body = MaxBytesReader(std::move(body), r.content_length >= 0 ? r.content_length : in.max_body_bytes);
  return r;
}

namespace {

// A head check's slot in its context: what PassHead left for the request.
struct headCheck {
  std::mutex mu;
  std::optional<Context> passed;
};
struct headCheckKey {
  using Type = std::shared_ptr<headCheck>;
};

}  // namespace

// The second test matters: CheckHead hides a finished check by storing a null pointer under the
// same key, and that must read as no check.
bool InHeadCheck(const Context& ctx) {
  const auto* check = ctx.Value<headCheckKey>();
  return check != nullptr && *check != nullptr;
}

void PassHead(const Request& r) {
  const auto* check = r.Context().Value<headCheckKey>();
  if (check == nullptr || *check == nullptr) return;
  std::lock_guard lock((*check)->mu);
  (*check)->passed = r.Context();
}

HeadOutcome CheckHead(const Handler& h, Incoming in, ResponseSink& sink) {
  HeadOutcome out;
  // Taken before the check is added: if the request cannot be built or the handler never calls
  // PassHead, the outcome carries the plain context.
  out.ctx = in.ctx;
  auto check = std::make_shared<headCheck>();
  in.ctx = WithValue<headCheckKey>(in.ctx, check);
  in.body = nullptr;
  in.answer_header = {};
  auto r = NewServerRequest(std::move(in));
  if (!r) return out;
  detail::ServerWriter w(sink, *r);
  h(w, *r);
  std::optional<Context> passed;
  {
    // The passed context holds the check: let go of it here, or each would
    // keep the other (and what the context holds, such as a session).
    std::lock_guard lock(check->mu);
    passed = std::exchange(check->passed, std::nullopt);
  }
  // Asked before Finish, which would itself begin a 200 answer. A handler that only set header
  // fields has not answered.
  if (w.Began()) {
    out.answered = true;
    out.err = w.Finish();
    return out;
  }
  out.header = w.Header();
  // The handling that follows is no head check's.
  if (passed) out.ctx = WithValue<headCheckKey>(*passed, std::shared_ptr<headCheck>());
  return out;
}

namespace {

base::Error serveWith(const Handler& h, Request& r, ResponseSink& sink, Header header) {
  detail::ServerWriter w(sink, r, std::move(header));
  h(w, r);
  base::Error err = w.Finish();
  if (r.multipart_form) (void)r.multipart_form->RemoveAll();
  return err;
}

}  // namespace

base::Error ServeRequest(const Handler& h, Request& r, ResponseSink& sink) { return serveWith(h, r, sink, {}); }

base::Error Serve(const Handler& h, Incoming in, ResponseSink& sink) {
  // The method and the answer header are read before in is moved away. The method is needed even
  // when no Request comes out, so that the refusal of a HEAD goes out without a body.
  bool head = in.method == "HEAD";
  Header header = std::move(in.answer_header);
  auto r = NewServerRequest(std::move(in));
  if (!r) {
    Request plain;
    plain.method = head ? "HEAD" : "GET";
    detail::ServerWriter w(sink, plain);
    w.Header().Set("Connection", "close");
    int code = StatusForError(r.error());
    Error(w, StatusText(code) + ": " + r.error().Message(), code);
    return w.Finish();
  }
  return serveWith(h, *r, sink, std::move(header));
}

}  // namespace base::http
