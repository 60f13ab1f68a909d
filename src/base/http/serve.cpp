/*
 * Serves seekable content over HTTP with conditional requests and byte ranges. ServeContent sets
 * Last-Modified, lets CheckPreconditions answer with 304 or 412 if the request's conditions decide
 * it, then settles the type, size and ranges before sending the header and copying the bytes. An
 * Etag takes part if the caller put it in the response header beforehand. Everything that can
 * change the status or length is worked out before WriteHeader, since later failures can do no
 * more than cut the body short.
 */
#include "base/http/serve.h"

#include <charconv>

#include "base/format.h"
#include "base/hex.h"
#include "base/http/mime.h"
#include "base/random.h"
#include "base/strings.h"

namespace base::http {
namespace {

// Requests naming more ranges than this get the whole content.
constexpr std::size_t kMaxRanges = 100;
constexpr std::string_view kHTTPDate = "Mon, 02 Jan 2006 15:04:05 GMT";

// kNone means the condition is absent or does not apply, kTrue that it holds, and kFalse that it
// fails. CheckPreconditions falls back to the date headers on kNone alone.
enum class Cond { kNone, kTrue, kFalse };

// Optional white space around header list items.
std::string_view TrimOWS(std::string_view s) { return Trim(s, " \t"); }

// The Unix epoch counts as unknown too. Such a time sends no Last-Modified and disables the date
// conditions.
bool IsZeroTime(const base::Time& t) { return t.IsZero() || t.UnixNano() == 0; }

// The entity tag at the start of s ("x" or W/"x") and what follows.
std::pair<std::string_view, std::string_view> ScanETag(std::string_view s) {
  s = TrimOWS(s);
  std::size_t start = s.starts_with("W/") ? 2 : 0;
  // The start offset is 2 only if both prefix bytes exist, so the subtraction cannot wrap. For
  // W/"a", "b" the tag is W/"a", prefix included, and the rest begins at the comma. A malformed
  // tag gives two empty views.
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

// A weak tag begins with W and so fails here, even against itself.
bool StrongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }

bool WeakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// Walks a list of entity tags: "*" or a tag that matches gives hit.
Cond ScanTags(std::string_view list, std::string_view etag, bool strong, Cond hit) {
  while (true) {
    list = TrimOWS(list);
    if (list.empty()) break;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    // The star hits without looking at etag, even when the response has none.
    if (list[0] == '*') return hit;
    auto [tag, rest] = ScanETag(list);
    if (tag.empty()) break;
    if (strong ? StrongMatch(tag, etag) : WeakMatch(tag, etag)) return hit;
    list = rest;
  }
  // No tag matched, or a malformed one ended the walk, so the result is the opposite of hit.
  // If-Match passes kTrue as hit and If-None-Match kFalse, hence kNone does not come back from
  // here.
  return hit == Cond::kTrue ? Cond::kFalse : Cond::kTrue;
}

// Gives not_after when the content is no newer than the date in the field, and the opposite when
// it is newer. If-Unmodified-Since passes kTrue and If-Modified-Since kFalse. A missing or
// unreadable date gives kNone, which ignores the condition.
Cond CheckDate(const Request& r, std::string_view field, const base::Time& modtime, bool only_get, Cond not_after) {
  if (only_get && r.method != "GET" && r.method != "HEAD") return Cond::kNone;
  std::string v = r.header.Get(field);
  if (v.empty() || IsZeroTime(modtime)) return Cond::kNone;
  auto t = ParseHTTPDate(v);
  if (!t) return Cond::kNone;
  // Last-Modified has whole seconds only.
  if (modtime.Unix() <= t->Unix()) return not_after;
  return not_after == Cond::kTrue ? Cond::kFalse : Cond::kTrue;
}

Cond CheckIfRange(ResponseWriter& w, const Request& r, const base::Time& modtime) {
  if (r.method != "GET" && r.method != "HEAD") return Cond::kNone;
  std::string ir = r.header.Get("If-Range");
  if (ir.empty()) return Cond::kNone;
  if (auto [tag, rest] = ScanETag(ir); !tag.empty()) {
    // Needs a strong match, because parts of two merely equivalent versions must not be joined.
    return StrongMatch(tag, w.Header().Get("Etag")) ? Cond::kTrue : Cond::kFalse;
  }
  if (IsZeroTime(modtime)) return Cond::kFalse;
  auto t = ParseHTTPDate(ir);
  // Unlike CheckDate, an unreadable value counts as failed. That drops the range and sends the
  // whole content.
  if (!t) return Cond::kFalse;
  // The date has to be equal, not just later.
  return t->Unix() == modtime.Unix() ? Cond::kTrue : Cond::kFalse;
}

void WriteNotModified(ResponseWriter& w) {
  auto& h = w.Header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  // The Etag already identifies the version, so the date is redundant.
  if (!h.Get("Etag").empty()) h.Del("Last-Modified");
  w.WriteHeader(kStatusNotModified);
}

// Answers the request when its preconditions decide it; else gives the
// Range header to honour ("" for none).
std::optional<std::string> CheckPreconditions(ResponseWriter& w, const Request& r, const base::Time& modtime) {
  std::string etag = w.Header().Get("Etag");
  Cond c = Cond::kNone;
  if (std::string im = r.header.Get("If-Match"); !im.empty()) c = ScanTags(im, etag, true, Cond::kTrue);
  // ScanTags does not return kNone, so the date is consulted only when If-Match is absent. The
  // same holds for If-None-Match and If-Modified-Since below.
  if (c == Cond::kNone) c = CheckDate(r, "If-Unmodified-Since", modtime, false, Cond::kTrue);
  if (c == Cond::kFalse) {
    w.WriteHeader(kStatusPreconditionFailed);
    return std::nullopt;
  }
  Cond inm = Cond::kNone;
  if (std::string v = r.header.Get("If-None-Match"); !v.empty()) inm = ScanTags(v, etag, false, Cond::kFalse);
  if (inm == Cond::kFalse) {
    // A match means the client's copy is current for a read, hence 304, but is a failed condition
    // for other methods, hence 412.
    if (r.method == "GET" || r.method == "HEAD") {
      WriteNotModified(w);
    } else {
      w.WriteHeader(kStatusPreconditionFailed);
    }
    return std::nullopt;
  }
  if (inm == Cond::kNone && CheckDate(r, "If-Modified-Since", modtime, true, Cond::kFalse) == Cond::kFalse) {
    WriteNotModified(w);
    return std::nullopt;
  }
  std::string range = r.header.Get("Range");
  // A failed If-Range is no error: the range is forgotten and a full 200 follows.
  if (!range.empty() && CheckIfRange(w, r, modtime) == Cond::kFalse) range.clear();
  return range;
}

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
  std::string ContentRange(int64_t size) const {
    // The last position is inclusive: start 5 with length 3 in 10 bytes gives "bytes 5-7/10".
    // ParseRange yields lengths of at least 1, so the end is not before the start.
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

bool ParseInt(std::string_view s, int64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be a number within range, so "5x" and "" fail. A minus sign is accepted by
  // from_chars, which is why callers check for negatives.
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// invalid marks bad syntax. no_overlap marks well-formed ranges that all lie outside the content,
// for which the reply also states the size.
struct RangeResult {
  std::vector<ByteRange> ranges;
  bool invalid = false;
  bool no_overlap = false;
};

RangeResult ParseRange(std::string_view s, int64_t size) {
  RangeResult out;
  if (s.empty()) return out;
  if (!s.starts_with("bytes=")) {
    out.invalid = true;
    return out;
  }
  s.remove_prefix(6);
  bool no_overlap = false;
  while (true) {
    auto comma = s.find(',');
    std::string_view ra = TrimOWS(s.substr(0, comma));
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
    // Empty list items, as in "0-1,,5-6", are skipped.
    if (!ra.empty()) {
      auto dash = ra.find('-');
      if (dash == std::string_view::npos) return {{}, true, false};
      std::string_view start = TrimOWS(ra.substr(0, dash));
      std::string_view end = TrimOWS(ra.substr(dash + 1));
      ByteRange r;
      int64_t i = 0;
      if (start.empty()) {
        // The last `end` bytes; none (a suffix of zero, or empty content)
        // overlaps nothing: it would be the range "size-(size-1)".
        if (!ParseInt(end, i) || i < 0) return {{}, true, false};
        if (i > size) i = size;
        if (i == 0) {
          no_overlap = true;
          if (comma == std::string_view::npos) break;
          continue;
        }
        // With size 10, "-3" gives start 7 and length 3.
        r.start = size - i;
        r.length = size - r.start;
      } else {
        if (!ParseInt(start, i) || i < 0) return {{}, true, false};
        // A range starting beyond the end is dropped, while others in the list can still be
        // served.
        if (i >= size) {
          no_overlap = true;
          if (comma == std::string_view::npos) break;
          continue;
        }
        r.start = i;
        if (end.empty()) {
          r.length = size - r.start;
        } else {
          int64_t e = 0;
          if (!ParseInt(end, e) || r.start > e) return {{}, true, false};
          // An end past the content is cut back: "5-99" of 10 bytes becomes 5 to 9, length 5.
          if (e >= size) e = size - 1;
          r.length = e - r.start + 1;
        }
      }
      out.ranges.push_back(r);
    }
    if (comma == std::string_view::npos) break;
  }
  // Matters only if no range survived. With size 10, "0-1,50-60" still serves the first two bytes.
  if (no_overlap && out.ranges.empty()) out.no_overlap = true;
  return out;
}

// Copies n bytes of content to w.
void CopyN(ResponseWriter& w, io::ReadSeeker& content, int64_t n) {
  char buf[32 * 1024];
  while (n > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<int64_t>(n, sizeof buf));
    io::IOResult got = content.Read(std::span<char>(buf, want));
    // Bytes are written before the read error is examined, since a read can deliver data along
    // with an error such as end of file.
    if (got.n > 0 && w.Write(std::string_view(buf, got.n))) return;
    if (got.err) return;
    n -= static_cast<int64_t>(got.n);
  }
}

std::string FileExt(std::string_view name) {
  // Scans from the end and stops at a slash: "x.tar.gz" gives ".gz", and "a.b/c" gives "".
  for (std::size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '/') break;
    if (name[i - 1] == '.') return std::string(name.substr(i - 1));
  }
  return "";
}

}  // namespace

// Converted to UTC first, as the layout ends in a fixed GMT.
std::string FormatHTTPDate(const base::Time& t) { return t.UTC().Format(kHTTPDate); }

Result<base::Time> ParseHTTPDate(std::string_view text) {
  // The format that FormatHTTPDate writes is tried first, then the two older forms.
  for (std::string_view layout : {kHTTPDate, kRFC850, kANSIC}) {
    if (auto t = Parse(layout, text)) return t;
  }
  return std::unexpected(Errorf("parsing time %q: not an HTTP date", std::string(text)));
}

void ServeContent(ResponseWriter& w, Request& r, std::string_view name, const base::Time& modtime,
                  io::ReadSeeker& content) {
  // Has to come before the precondition check, which may send the header.
  if (!IsZeroTime(modtime)) w.Header().Set("Last-Modified", FormatHTTPDate(modtime));
  auto range_header = CheckPreconditions(w, r, modtime);
  if (!range_header) return;

  std::string ctype;
  if (!w.Header().Has("Content-Type")) {
    ctype = TypeByExtension(FileExt(name));
    if (ctype.empty()) {
      char buf[512];
      std::size_t n = 0;
      // Loops because one read may return fewer bytes than asked for, and detection should see up
      // to 512 of them.
      while (n < sizeof buf) {
        io::IOResult got = content.Read(std::span<char>(buf + n, sizeof buf - n));
        n += got.n;
        if (got.err) break;
      }
      ctype = DetectContentType(std::string_view(buf, n));
      // Detection consumed the start of the content.
      if (!content.Seek(0, io::Whence::kStart)) {
        Error(w, "seeker can't seek", kStatusInternalServerError);
        return;
      }
    }
    w.Header().Set("Content-Type", ctype);
  } else {
    ctype = w.Header().Get("Content-Type");
  }

  // The size is found by seeking to the end. The rewind after it places the reader for a full
  // response.
  auto size = content.Seek(0, io::Whence::kEnd);
  if (!size) {
    Error(w, size.error().Message(), kStatusInternalServerError);
    return;
  }
  if (!content.Seek(0, io::Whence::kStart)) {
    Error(w, "seeker can't seek", kStatusInternalServerError);
    return;
  }

  int code = kStatusOK;
  int64_t send_size = *size;
  RangeResult parsed = ParseRange(*range_header, *size);
  if (parsed.no_overlap && *size == 0) {
    // An empty file ignores a range rather than failing it.
    parsed = {};
  } else if (parsed.no_overlap) {
    // Tells the client the actual size so it can ask again with a valid range.
    w.Header().Set("Content-Range", "bytes */" + std::to_string(*size));
    Error(w, "invalid range: failed to overlap", kStatusRequestedRangeNotSatisfiable);
    return;
  } else if (parsed.invalid) {
    Error(w, "invalid range", kStatusRequestedRangeNotSatisfiable);
    return;
  }
  int64_t total = 0;
  for (const auto& ra : parsed.ranges) total += ra.length;
  // Ranges adding up to more than the content are not worth honouring: "0-9,0-9" of 10 bytes asks
  // for 20, so the whole content goes out with 200.
  if (total > *size || parsed.ranges.size() > kMaxRanges) parsed.ranges.clear();

  std::vector<std::string> part_heads;
  std::string boundary;
  if (parsed.ranges.size() == 1) {
    const ByteRange& ra = parsed.ranges.front();
    if (!content.Seek(ra.start, io::Whence::kStart)) {
      Error(w, "seeker can't seek", kStatusRequestedRangeNotSatisfiable);
      return;
    }
    send_size = ra.length;
    code = kStatusPartialContent;
    w.Header().Set("Content-Range", ra.ContentRange(*size));
  } else if (parsed.ranges.size() > 1) {
    // 30 random bytes give 60 hex digits, within the 70 a multipart boundary may have.
    boundary = HexEncode(RandomBytes(30));
    send_size = 0;
    for (std::size_t i = 0; i < parsed.ranges.size(); ++i) {
      // The line break before a delimiter belongs to the delimiter, so the first part has none.
      // Part heads are built in advance because Content-Length must count them before anything is
      // written.
      std::string head = i == 0 ? "" : "\r\n";
      head += "--" + boundary + "\r\n";
      head += "Content-Range: " + parsed.ranges[i].ContentRange(*size) + "\r\n";
      head += "Content-Type: " + ctype + "\r\n\r\n";
      send_size += static_cast<int64_t>(head.size()) + parsed.ranges[i].length;
      part_heads.push_back(std::move(head));
    }
    send_size += static_cast<int64_t>(("\r\n--" + boundary + "--\r\n").size());
    code = kStatusPartialContent;
    w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }

  w.Header().Set("Accept-Ranges", "bytes");
  // When a Content-Encoding is set, no length is declared here.
  if (w.Header().Get("Content-Encoding").empty()) w.Header().Set("Content-Length", std::to_string(send_size));
  w.WriteHeader(code);
  // HEAD gets the same status and header as GET would.
  if (r.method == "HEAD") return;

  // Full content or a single range: the reader already stands at the right offset from the seeks
  // above.
  if (part_heads.empty()) {
    CopyN(w, content, send_size);
    return;
  }
  for (std::size_t i = 0; i < parsed.ranges.size(); ++i) {
    // The status has gone out, so a failure can only end the body early.
    if (w.Write(part_heads[i])) return;
    if (!content.Seek(parsed.ranges[i].start, io::Whence::kStart)) return;
    CopyN(w, content, parsed.ranges[i].length);
  }
  (void)w.Write("\r\n--" + boundary + "--\r\n");
}

}  // namespace base::http
