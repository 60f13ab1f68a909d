// Element ranges: a request whose "Range" header starts with "id=" gets the
// named elements of the page its handler produces instead of the page:
//
//   Range: id=status schedule
//
//   206, Content-Type: application/json
//   {"schedule":"<div id=\"schedule\">…</div>","status":"<p id=\"status\">…</p>"}
//
// The wrapped handler runs into a buffer; the page is parsed as an HTML5
// document once and walked once for all identifiers. Any other request
// reaches the handler with the real writer, untouched.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http/http.h"

namespace common::middleware::idrange {

// The request header read, and the unit that makes it an element range
// (case-sensitive).
inline constexpr std::string_view kRangeHeader = "Range";
inline constexpr std::string_view kIDPrefix = "id=";

// The writer the wrapped handler gets in place of the real one: it keeps the
// header fields, the status and the body for the middleware to judge.
class responseWriter final : public base::http::ResponseWriter {
 public:
  base::http::Header& Header() override { return header; }
  // Every call counts: the last status set wins.
  void WriteHeader(int code) override { statusCode = code; }
  base::Error Write(std::string_view data) override {
    body.append(data);
    return {};
  }

  // No status set, or 200.
  bool statusOK() const { return statusCode == 0 || statusCode == 200; }
  // The captured "Content-Type" (first value) when not empty, else the type
  // sniffed from the body.
  std::string contentType() const;
  // Replays the response on w: every captured field (all its values)
  // replacing w's field of that name, the status when one was set, the body.
  // Gives the error of writing the body.
  base::Error writeTo(base::http::ResponseWriter& w) const;

  base::http::Header header;  // empty at first: the real writer's fields are not copied in
  std::string body;
  int statusCode = 0;  // 0 until the handler sets one
};

// A fresh capturing writer: no header fields, no body, status 0.
inline responseWriter newResponseWriter() { return responseWriter{}; }

// The middleware around next.
base::http::Handler RangeByID(base::http::Handler next);

}  // namespace common::middleware::idrange
