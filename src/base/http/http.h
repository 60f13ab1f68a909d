// The HTTP request and handler model.
//
// A Handler answers one Request through a ResponseWriter:
//
//   base::http::ServeMux mux;
//   mux.Handle("GET /uii/{uii...}", [](base::http::ResponseWriter& w,
//                                      base::http::Request& r) {
//     w.Header().Set("Content-Type", "text/plain; charset=utf-8");
//     w.Write(r.PathValue("uii"));
//   });
//
// Servers (TCP, unix, TLS) build Requests and drive handlers through the
// connection adapter of adapter.h; tests use the recorder of recorder.h.
//
// Forms. ParseForm fills `form` (URL query and URL-encoded body together) and
// `post_form` (the body only); ParseMultipartForm also fills
// `multipart_form` (the texts and the uploaded files of a multipart body).
// Each is parsed once per request. Uploaded files beyond the memory limit are
// kept in a private temporary folder that goes away with the request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/header.h"
#include "base/http/io.h"
#include "base/http/status.h"
#include "base/time.h"
#include "base/url/url.h"

namespace base {
class Logger;
}  // namespace base

namespace base::http {

// ---- Errors -----------------------------------------------------------------

// Sentinels of form parsing.
extern const base::Error ErrMissingBody;       // "missing form body"
extern const base::Error ErrNotMultipart;      // "request Content-Type isn't multipart/form-data"
extern const base::Error ErrMissingBoundary;   // "no multipart boundary param in Content-Type"
extern const base::Error ErrMessageTooLarge;   // "multipart: message too large"
extern const base::Error ErrMissingFile;       // "http: no such file"
extern const base::Error ErrPostTooLarge;      // "http: POST too large"
// Optional abilities of a response writer.
extern const base::Error ErrNotSupported;      // "feature not supported"
// A write after the handler's response may no longer carry a body (HEAD,
// 204, 304).
extern const base::Error ErrBodyNotAllowed;    // "http: request method or response status code does not allow body"
// A header value holding CR or LF (or another control byte) was refused.
extern const base::Error ErrInvalidHeader;     // "http: invalid header field"
// A read or write of a connection ran past its deadline; the servers wrap it
// ("write: i/o timeout").
extern const base::Error ErrDeadlineExceeded;  // "i/o timeout"

// An error that carries the HTTP status a client should be answered with
// (400 for malformed input, 413 for a body past its cap, ...).
struct StatusError : ErrorImpl {
  StatusError(int code, base::Error err) : code(code), err(std::move(err)) {}
  int code;
  base::Error err;
  std::string Message() const override { return err.Message(); }
  base::Error Unwrap() const override { return err; }
};

// The status for a failure of request parsing: a StatusError's code, 413 for
// a MaxBytesError, ErrMessageTooLarge, a form past url::kMaxQueryPairs or a
// document past its decode's budget (base::DocumentTooLargeError), else
// 400.
int StatusForError(const base::Error& err);

// ---- TLS state --------------------------------------------------------------

// What the server knows about the TLS connection a request came over.
struct ConnectionState {
  uint16_t version = 0;  // 0x0303 for TLS 1.2, 0x0304 for TLS 1.3
  bool handshake_complete = false;
  bool did_resume = false;
  uint16_t cipher_suite = 0;
  std::string server_name;          // SNI asked for by the client
  std::string negotiated_protocol;  // ALPN: "h2", "http/1.1" or ""
  // The client's certificates in DER form, leaf first.
  std::vector<std::string> peer_certificates;
  // The TLS stack's own session object, for the server layer only.
  std::shared_ptr<const void> native;
};

// ---- Principals -------------------------------------------------------------

// Whose share of what the daemon holds for clients a connection's requests
// count against: a user, never a connection or a certificate. "uid N" for
// the peer of a unix socket, or for the user named by a client certificate
// that the server's own certificate signed (its common name, as the notary
// issues them; whether or not a request signed its session in); "" for
// every other client, all of which share one principal. The server puts it
// in each connection's context once the connection is accepted (a unix
// peer) or its handshake done (a certificate); a context without it is
// anonymous.
Context WithPrincipal(const Context& ctx, std::string principal);
std::string Principal(const Context& ctx);
// Whether a line that a request (of ctx) causes may be written now: each
// principal's lines are counted by base::ClientLineLimit, kind being the
// line's message, so that the first of each kind is written whatever the
// count.
bool ClientLine(const Context& ctx, const Logger& logger, std::string_view kind);
// The same for a line of signing the client in (base::SignInLineLimit).
bool SignInLine(const Context& ctx, const Logger& logger, std::string_view kind);

// ---- Head checks ------------------------------------------------------------

// A server may ask about a request's head before it reads any byte of its
// body (network::http::ServerOptions::head_check): a handler then runs on
// the head alone, its body empty, and either answers (the request is done,
// its body unread) or writes nothing, and the request goes on to its body
// and its handler. Such a handler must read no body and change nothing.
//
class Request;
// Whether ctx is a head check's, not the request's own handling.
bool InHeadCheck(const Context& ctx);
// Called by a head check that lets the request go on: its handler starts
// from r's context (what the check found for it, such as the client's
// session) rather than afresh. The last call counts; none at all: afresh.
void PassHead(const Request& r);

// ---- Multipart forms --------------------------------------------------------

class TempStore;  // the private folder of one request's spilled files

// One uploaded file of a multipart body.
class FileHeader {
 public:
  std::string filename;  // the part's file name (its last path element)
  Header header;         // the part's own header fields
  int64_t size = 0;      // content length in bytes

  // Opens the content for reading from the start. Fails once the request's
  // temporary files are gone.
  Result<std::unique_ptr<io::ReadSeeker>> Open() const;

  // Made by the multipart reader: content held in memory or in a file of
  // the request's temporary folder.
  static std::shared_ptr<FileHeader> InMemory(std::string filename, Header header, std::string content);
  static std::shared_ptr<FileHeader> OnDisk(std::string filename, Header header, int64_t size,
                                            std::shared_ptr<TempStore> store, std::string path);

 private:
  std::shared_ptr<const std::string> content_;
  std::shared_ptr<TempStore> store_;
  std::string path_;
};

struct MultipartForm {
  MultipartForm() = default;
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;
  ~MultipartForm();

  url::Values value;  // text parts by name, in order
  std::map<std::string, std::vector<std::shared_ptr<FileHeader>>, std::less<>> file;

  // Removes the temporary files now (also done when the form goes away).
  base::Error RemoveAll();
  // The private folder of spilled files; "" when nothing was spilled.
  std::string TempDir() const;

  std::shared_ptr<TempStore> store;  // null when nothing was spilled
};

// Size limits of form parsing, set per request (the server sets them from
// its settings).
struct FormLimits {
  // Largest URL-encoded body.
  int64_t max_urlencoded_bytes = 10 << 20;
  // Hard cap of a whole multipart body, files included.
  int64_t max_multipart_bytes = 128 << 20;
  // Text parts together (their names and values, and the header fields of
  // the files) may keep the memory limit given to ParseMultipartForm plus
  // this much.
  int64_t extra_text_bytes = 32 << 20;
  // Most parts of one multipart body, and most header bytes of one part.
  int max_parts = 1000;
  int max_part_header_bytes = 16 << 10;
  // Most header fields of the parts together: a part's bytes of short
  // fields are thousands of them, each parsed and kept.
  int max_header_fields = 10000;
};

// The memory limit that ParseMultipartForm callers pass by default.
inline constexpr int64_t kDefaultMaxMemory = 32 << 20;

// ---- Request ----------------------------------------------------------------

class Request {
 public:
  std::string method = "GET";
  url::URL url;
  std::string proto = "HTTP/1.1";
  int proto_major = 1;
  int proto_minor = 1;
  Header header;
  // The body; null for requests made inside the process without one.
  // Requests from a server always have one, possibly empty.
  std::shared_ptr<io::Reader> body;
  // Body length in bytes; -1 when unknown (chunked or not announced).
  int64_t content_length = 0;
  std::string host;         // Host header or the URL's host
  std::string remote_addr;  // "ip:port" of the client, "" inside the process
  std::string request_uri;  // the target as sent on the request line
  std::shared_ptr<const ConnectionState> tls;  // null for plain connections
  // The pattern of the ServeMux route that matched, "" before routing.
  std::string pattern;

  // Filled by ParseForm and ParseMultipartForm.
  std::optional<url::Values> form;       // query and URL-encoded body
  std::optional<url::Values> post_form;  // URL-encoded (or multipart text) body only
  std::shared_ptr<MultipartForm> multipart_form;
  FormLimits form_limits;

  Request();

  // The request's context; a background context unless set.
  const base::Context& Context() const { return ctx_; }
  // A copy of the request that uses ctx (headers, URL and form state
  // copied, the body shared).
  Request WithContext(base::Context ctx) const;
  // The same as WithContext; named for call sites that mean a deep copy.
  Request Clone(base::Context ctx) const { return WithContext(std::move(ctx)); }

  // The value of a wildcard of the matched pattern, or a value set with
  // SetPathValue; "" when there is none.
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string name, std::string value);

  bool ProtoAtLeast(int major, int minor) const;
  std::string UserAgent() const { return header.Get("User-Agent"); }
  std::string Referer() const { return header.Get("Referer"); }

  // Parses the URL query into `form` and, for POST, PUT and PATCH with a
  // URL-encoded body, the body into `post_form` and `form` (body values
  // first). Parses once; later calls give the first call's error again
  // (a form parsed before its handler runs is parsed no more).
  base::Error ParseForm();
  // ParseForm, then the multipart body with max_memory bytes of files kept
  // in memory (the rest spills to disk); texts land in `form`,
  // `post_form` and `multipart_form->value`, files in
  // `multipart_form->file`. Parses once, as ParseForm does.
  base::Error ParseMultipartForm(int64_t max_memory);
  // The first value of the key in `form`, parsing as needed (errors
  // ignored).
  std::string FormValue(std::string_view key);
  std::string PostFormValue(std::string_view key);
  // The first file uploaded under the key.
  Result<std::shared_ptr<FileHeader>> FormFile(std::string_view key);

 private:
  base::Error parseMultipartForm(int64_t max_memory);

  base::Context ctx_;
  std::vector<std::pair<std::string, std::string>> path_values_;
  // The outcomes of the parses, given again by later calls.
  base::Error form_err_;
  bool multipart_parsed_ = false;
  base::Error multipart_err_;
};

// A request made inside the process (or by a client). url is parsed with
// url::Parse; the body may be null. The content length is taken from a
// StringReader body, else -1 for a body and 0 without one.
Result<Request> NewRequest(std::string_view method, std::string_view url,
                           std::shared_ptr<io::Reader> body = nullptr);
Result<Request> NewRequestWithContext(base::Context ctx, std::string_view method, std::string_view url,
                                      std::shared_ptr<io::Reader> body = nullptr);

// ---- Responses --------------------------------------------------------------

// A deadline of a connection; the zero time clears it.
using Deadline = base::Time;

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The header fields to send; changes after WriteHeader have no effect.
  virtual http::Header& Header() = 0;
  // Sends the status line and the header. Only the first call counts.
  virtual void WriteHeader(int code) = 0;
  // Writes body bytes, sending status 200 first when none was sent. The
  // first write without a Content-Type sets one from the bytes.
  virtual base::Error Write(std::string_view data) = 0;

  // Optional abilities; a writer without them answers ErrNotSupported.
  // Sends what is buffered to the client now (the status and header first
  // when none was sent).
  virtual base::Error Flush() { return ErrNotSupported; }
  // Whether Flush can work, asked without sending anything.
  virtual bool Flushable() const { return false; }
  // Deadlines of the underlying connection (the zero time clears one), so
  // that a streaming handler can outlive the server's short time-outs.
  virtual base::Error SetReadDeadline(const Deadline&) { return ErrNotSupported; }
  virtual base::Error SetWriteDeadline(const Deadline&) { return ErrNotSupported; }
  // Tells a server that runs requests on a bounded set of workers that
  // this request stays for long (an event stream): its worker no longer
  // counts, so that requests never wait behind open streams.
  virtual base::Error ReleaseWorker() { return ErrNotSupported; }
};

// A writer that forwards everything to another one; derive from it to
// change one operation and keep the optional abilities.
class ResponseWriterWrapper : public ResponseWriter {
 public:
  explicit ResponseWriterWrapper(ResponseWriter& inner) : inner_(inner) {}
  http::Header& Header() override { return inner_.Header(); }
  void WriteHeader(int code) override { inner_.WriteHeader(code); }
  base::Error Write(std::string_view data) override { return inner_.Write(data); }
  base::Error Flush() override { return inner_.Flush(); }
  bool Flushable() const override { return inner_.Flushable(); }
  base::Error SetReadDeadline(const Deadline& d) override { return inner_.SetReadDeadline(d); }
  base::Error SetWriteDeadline(const Deadline& d) override { return inner_.SetWriteDeadline(d); }
  base::Error ReleaseWorker() override { return inner_.ReleaseWorker(); }
  ResponseWriter& Inner() { return inner_; }

 private:
  ResponseWriter& inner_;
};

// A writer that notes whether an answer began through it (a status, a
// write or a flush).
class NotingWriter final : public ResponseWriterWrapper {
 public:
  using ResponseWriterWrapper::ResponseWriterWrapper;
  void WriteHeader(int code) override {
    began_ = true;
    ResponseWriterWrapper::WriteHeader(code);
  }
  base::Error Write(std::string_view data) override {
    began_ = true;
    return ResponseWriterWrapper::Write(data);
  }
  base::Error Flush() override {
    began_ = true;
    return ResponseWriterWrapper::Flush();
  }
  bool Began() const { return began_; }

 private:
  bool began_ = false;
};

// ---- Handlers ---------------------------------------------------------------

using Handler = std::function<void(ResponseWriter&, Request&)>;
// Wraps a handler in another (logging, recovery, context values).
using Middleware = std::function<Handler(Handler)>;

// Wraps h so that the first middleware runs first:
// Chain(h, {a, b}) is a(b(h)).
Handler Chain(Handler h, std::initializer_list<Middleware> middleware);

// Answers with a plain-text error: deletes Content-Length, sets Content-Type
// "text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff", writes
// the status and the text followed by "\n".
void Error(ResponseWriter& w, std::string_view text, int code);
// Error(w, "404 page not found", 404).
void NotFound(ResponseWriter& w, Request& r);
Handler NotFoundHandler();

// Redirects to url with the code (301, 302, 303, 307, 308). A relative url
// is made absolute against the request's path. GET and HEAD requests get a
// short HTML body when no Content-Type was set.
void Redirect(ResponseWriter& w, Request& r, std::string_view url, int code);
Handler RedirectHandler(std::string url, int code);

// A handler that serves h with the prefix removed from the URL's path (and
// raw path); 404 when the path lacks it.
Handler StripPrefix(std::string prefix, Handler h);

// ---- Router -----------------------------------------------------------------

// Routes requests by method and path pattern:
//
//   "GET /items/{id}"      one segment, unescaped, as PathValue("id")
//   "/files/{path...}"     the rest of the path (any method)
//   "/static/"             the whole subtree below /static/
//   "/{$}"                 "/" only
//
// GET patterns also answer HEAD (the body is dropped by the server). The most
// specific matching pattern wins; two patterns that overlap with neither more
// specific than the other are refused when registered. A request whose path
// matches but whose method does not is answered 405 with an Allow header;
// one that matches nothing 404. Non-canonical paths ("/a/../b", "//a") are
// redirected to their clean form, and "/dir" to "/dir/" when only the subtree
// pattern exists.
class ServeMux {
 public:
  ServeMux();
  ~ServeMux();
  ServeMux(const ServeMux&) = delete;
  ServeMux& operator=(const ServeMux&) = delete;

  // Registers h; fails on a malformed pattern, a pattern registered twice
  // or a conflict with an earlier pattern.
  base::Error Handle(std::string_view pattern, Handler h);
  void ServeHTTP(ResponseWriter& w, Request& r);
  // The handler that would serve r and its pattern ("" for the built-in
  // 404, 405 and redirect answers). Does not set path values.
  std::pair<Handler, std::string> HandlerFor(const Request& r) const;
  // A handler that calls this mux, which must outlive it.
  Handler AsHandler();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace base::http
