// Serving seekable content with conditional and range requests.
#pragma once

#include <string_view>

#include "base/http/http.h"
#include "base/time.h"

namespace base::http {

// Answers r with content:
// - Content-Type, when not set: from the extension of name, else sniffed
//   from the first 512 bytes;
// - Last-Modified from modtime unless it is zero or the Unix epoch; it is
//   the only validator (no ETag), so If-Match fails with 412;
//   If-Unmodified-Since gives 412, If-None-Match / If-Modified-Since 304;
// - Accept-Ranges: bytes; a Range gives 206 with Content-Range, several
//   ranges a multipart/byteranges body, an unsatisfiable range 416;
// - Content-Length; no body for HEAD.
// A seek or read failure before anything was sent is answered 500.
void ServeContent(ResponseWriter& w, Request& r, std::string_view name, const base::Time& modtime,
                  io::ReadSeeker& content);

// The HTTP date form of t: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string FormatHTTPDate(const base::Time& t);
// Parses the three date forms HTTP allows.
Result<base::Time> ParseHTTPDate(std::string_view text);

}  // namespace base::http
