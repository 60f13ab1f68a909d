// The meeting point of a server and the handler layer.
//
// A server (TCP, unix socket, TLS; HTTP/1.1 or HTTP/2) parses a request's
// head, describes it as an Incoming, and lets Serve build the Request, run
// the handler and write the answer back through the server's ResponseSink.
// Serve owns the response rules: one status, Content-Type sniffed on the
// first write, Content-Length for answers that finish unflushed, no body for
// HEAD, 1xx, 204 and 304, header values with CR or LF refused (the client
// gets a 500 instead), the temporary files of multipart forms removed when
// the handler returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/http/http.h"

namespace base::http {

// The response side of one request on a server connection.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Sends the status line and the header fields; called once, before any
  // body bytes. A header without Content-Length means the body length is
  // unknown (chunked for HTTP/1.1, or until the stream ends).
  virtual base::Error SendHeader(int code, const Header& header) = 0;
  // Sends body bytes.
  virtual base::Error SendBody(std::string_view data) = 0;
  // Pushes what the server buffered to the client.
  virtual base::Error Flush() = 0;
  // Changes the connection's deadlines; the zero time clears one.
  virtual base::Error SetReadDeadline(const Deadline& d) = 0;
  virtual base::Error SetWriteDeadline(const Deadline& d) = 0;
  // The request stays for long: see ResponseWriter::ReleaseWorker.
  virtual base::Error ReleaseWorker() { return ErrNotSupported; }
};

// A request head as the server parsed it.
struct Incoming {
  std::string method;
  std::string target;                 // request-line target ("/a?b", "*", absolute URL)
  std::string proto = "HTTP/1.1";     // "HTTP/1.0", "HTTP/1.1", "HTTP/2.0"
  Header header;                      // fields as received (Host included)
  std::shared_ptr<io::Reader> body;       // the body stream; null when there is none
  // The largest body accepted: a larger Content-Length is answered 413, and
  // a body without a length fails while it is read beyond it.
  int64_t max_body_bytes = 128 << 20;
  std::string remote_addr;
  std::shared_ptr<const ConnectionState> tls;
  base::Context ctx;                  // the connection's context
  FormLimits limits;
  // Header fields the answer starts with (what a head check set).
  Header answer_header;
};

// Builds the handler's Request from what the server parsed. Malformed input
// fails with a StatusError: an invalid method, target or protocol, header
// names or values with forbidden bytes, a missing Host on HTTP/1.1, several
// different Host fields, a Content-Length that is not a plain non-negative
// decimal or that disagrees with another, both Content-Length and
// Transfer-Encoding (all 400); a Content-Length beyond max_body_bytes (413);
// a transfer coding other than chunked (501).
Result<Request> NewServerRequest(Incoming in);

// Serves one request: NewServerRequest, then h through the server's
// response writer; a request that cannot be built is answered with a
// plain-text 400 (413 or 431 where they fit). Gives the first error of
// the sink (the connection should then be closed).
base::Error Serve(const Handler& h, Incoming in, ResponseSink& sink);
// What a head check (CheckHead) made of a request's head.
struct HeadOutcome {
  // The check answered: the answer went to the sink, the request is done.
  bool answered = false;
  // Else the context the request's handler starts from (Incoming::ctx) and
  // the header fields its answer starts with (Incoming::answer_header).
  base::Context ctx;
  Header header;
  // The sink's first error, when it answered.
  base::Error err;
};
// Runs h on in's head alone (InHeadCheck true for its context, an empty
// body whatever the head declares; in.body is not read). A head that
// cannot be built as a request is not answered here: its handling answers
// it as Serve does.
HeadOutcome CheckHead(const Handler& h, Incoming in, ResponseSink& sink);

// Serves an already built request.
base::Error ServeRequest(const Handler& h, Request& r, ResponseSink& sink);

}  // namespace base::http
