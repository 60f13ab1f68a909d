/*
 * Captures what a handler writes at two levels. ResponseRecorder is itself the writer a handler is
 * given, and it freezes status and header on the first write or WriteHeader. Record instead runs
 * the handler through ServeRequest and collects what reaches a sink, so it shows the response
 * after the server's own handling. NewTestRequest builds its input through NewServerRequest, the
 * same conversion for both.
 */
#include "base/http/recorder.h"

#include "base/http/adapter.h"
#include "base/http/mime.h"

namespace base::http {

void ResponseRecorder::WriteHeader(int code) {
  if (wrote_header) return;
  Send(code, {});
}

// Reached once, guarded by wrote_header. WriteHeader passes no bytes, so an explicit status leaves
// an unset Content-Type unset.
void ResponseRecorder::Send(int status, std::string_view first_bytes) {
  wrote_header = true;
  if (!header_.Has("Content-Type") && !first_bytes.empty()) {
    header_.Set("Content-Type", DetectContentType(first_bytes));
  }
  // Validate gives an error for a bad header. The handler's status is then replaced by a fixed
  // 500, and refused_ makes later writes fail.
  if (header_.Validate()) {
    refused_ = true;
    code = kStatusInternalServerError;
    sent_header = http::Header{{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    body = "Internal Server Error\n";
    return;
  }
  code = status;
  // A copy, so changes the handler makes to its header afterwards do not show.
  sent_header = header_;
}

base::Error ResponseRecorder::Write(std::string_view data) {
  if (!wrote_header) Send(kStatusOK, data);
  if (refused_) return ErrInvalidHeader;
  body.append(data);
  return {};
}

base::Error ResponseRecorder::Flush() {
  if (!flushable) return ErrNotSupported;
  if (!wrote_header) WriteHeader(kStatusOK);
  flushed = true;
  ++flushes;
  return {};
}

base::Error ResponseRecorder::SetReadDeadline(const Deadline& d) {
  read_deadline = d;
  ++deadline_changes;
  return {};
}

base::Error ResponseRecorder::SetWriteDeadline(const Deadline& d) {
  write_deadline = d;
  ++deadline_changes;
  return {};
}

namespace {

class RecordingSink : public ResponseSink {
 public:
  explicit RecordingSink(Recorded& out) : out_(out) {}
  base::Error SendHeader(int code, const Header& header) override {
    out_.code = code;
    out_.header = header;
    return {};
  }
  base::Error SendBody(std::string_view data) override {
    out_.body.append(data);
    return {};
  }
  base::Error Flush() override {
    ++out_.flushes;
    return {};
  }
  base::Error SetReadDeadline(const Deadline&) override { return {}; }
  base::Error SetWriteDeadline(const Deadline&) override { return {}; }

 private:
  // Not owned: the Recorded must outlive the sink, as it does in Record.
  Recorded& out_;
};

}  // namespace

Recorded Record(const Handler& h, Request& r) {
  Recorded out;
  RecordingSink sink(out);
  (void)ServeRequest(h, r, sink);
  return out;
}

Result<Request> NewTestRequest(std::string_view method, std::string_view target, std::string body) {
  Incoming in;
  in.method = std::string(method);
  in.target = std::string(target);
  auto u = url::Parse(target);
  if (!u) return std::unexpected(u.error());
  in.header.Set("Host", u->host.empty() ? "example.com" : u->host);
  // The size is read before body is moved away on the next line.
  if (!body.empty()) in.header.Set("Content-Length", std::to_string(body.size()));
  in.body = std::make_shared<io::StringReader>(std::move(body));
  in.remote_addr = "192.0.2.1:1234";
  return NewServerRequest(std::move(in));
}

}  // namespace base::http
