// Test helpers: a response writer that records, and ready-made requests.
#pragma once

#include <string>
#include <string_view>

#include "base/http/http.h"

namespace base::http {

// Records what a handler wrote: the status, the header as sent and the body.
// Behaves like a server's writer: one status (a second WriteHeader is
// ignored), Content-Type sniffed on the first write when unset, header values
// with CR or LF refused (the write fails with ErrInvalidHeader and nothing
// is recorded as sent).
class ResponseRecorder : public ResponseWriter {
 public:
  http::Header& Header() override { return header_; }
  void WriteHeader(int code) override;
  base::Error Write(std::string_view data) override;
  // Fails with ErrNotSupported, recording nothing, unless flushable.
  base::Error Flush() override;
  bool Flushable() const override { return flushable; }
  base::Error SetReadDeadline(const Deadline& d) override;
  base::Error SetWriteDeadline(const Deadline& d) override;

  bool flushable = true;         // whether it offers flushing
  int code = 200;                // the status sent (200 when none was)
  http::Header sent_header;      // the header as it was when the status went
  std::string body;
  bool wrote_header = false;
  bool flushed = false;
  int flushes = 0;
  Deadline read_deadline;
  Deadline write_deadline;
  int deadline_changes = 0;

 private:
  void Send(int code, std::string_view first_bytes);
  http::Header header_;
  bool refused_ = false;
};

// What a client receives when the handler is served by a server (through
// Serve of adapter.h): the status, the header as sent (Content-Length set
// for answers that finish unflushed), the body (none for HEAD).
struct Recorded {
  int code = 0;
  http::Header header;
  std::string body;
  int flushes = 0;
};
Recorded Record(const Handler& h, Request& r);

// A request as a server would hand it to a handler: target may be a path
// ("/a?b=c") or an absolute URL; host "example.com", remote address
// "192.0.2.1:1234", the body given (content length its size). Fails on a
// malformed target.
Result<Request> NewTestRequest(std::string_view method, std::string_view target, std::string body = "");

}  // namespace base::http
