// Conditional and range requests through ServeContent. Each line of the
// input is one header's value, in the order of kFields; the first byte
// picks the method, whether the content has a modification time and which
// entity tag, if any, the answer carries. The answer must be one
// the rules allow: a partial answer carries exactly the bytes its
// Content-Range names, a full one the whole content, the others no content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/http.h"
#include "base/io/io.h"
#include "base/http/recorder.h"
#include "base/http/serve.h"

namespace {

constexpr std::string_view kFields[] = {"Range",         "If-Match",         "If-None-Match", "If-Modified-Since",
                                        "If-Unmodified-Since", "If-Range"};
constexpr std::string_view kContent = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

void Check(bool ok) {
  if (!ok) std::abort();
}

// "bytes first-last/size" of a single-range answer.
void CheckPart(std::string_view content_range, std::string_view body) {
  Check(content_range.starts_with("bytes "));
  std::string_view spec = content_range.substr(6);
  size_t dash = spec.find('-'), slash = spec.find('/');
  Check(dash != std::string_view::npos && slash != std::string_view::npos && dash < slash);
  size_t first = std::stoul(std::string(spec.substr(0, dash)));
  size_t last = std::stoul(std::string(spec.substr(dash + 1, slash - dash - 1)));
  Check(spec.substr(slash + 1) == std::to_string(kContent.size()));
  Check(first <= last && last < kContent.size());
  Check(body == kContent.substr(first, last - first + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> lines;
  for (size_t start = 0; lines.size() < std::size(kFields);) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  const bool head = flags & 1;
  auto r = base::http::NewTestRequest(head ? "HEAD" : (flags & 2) ? "POST" : "GET", "/f.txt");
  if (!r) return 0;
  for (size_t i = 0; i < lines.size() && i < std::size(kFields); ++i) {
    if (!lines[i].empty()) r->header.Set(std::string(kFields[i]), std::string(lines[i]));
  }
  constexpr std::string_view kTags[] = {"", "\"v1\"", "W/\"v1\"", "\"v2\""};
  std::string etag(kTags[(flags >> 4) & 3]);
  base::Time modtime = (flags & 4) ? base::Time() : base::Unix(1700000000, 0);
  base::io::StringReader content{std::string(kContent)};
  auto got = base::http::Record(
      [&](base::http::ResponseWriter& w, base::http::Request& req) {
        if (!etag.empty()) w.Header().Set("Etag", etag);
        base::http::ServeContent(w, req, "f.txt", modtime, content);
      },
      *r);
  switch (got.code) {
    case 200: Check(got.body == (head ? "" : kContent)); break;
    case 206:
      if (head) {
        Check(got.body.empty());
      } else if (std::string cr = got.header.Get("Content-Range"); !cr.empty()) {
        CheckPart(cr, got.body);
      } else {
        Check(got.header.Get("Content-Type").starts_with("multipart/byteranges; boundary="));
      }
      break;
    case 304: Check(got.body.empty()); break;
    case 412:
    case 416: Check(got.body.find(kContent) == std::string::npos); break;
    default:
      std::fprintf(stderr, "unexpected status %d\n", got.code);
      std::abort();
  }
  return 0;
}
