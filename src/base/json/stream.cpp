#include "base/json/stream.h"

#include <span>

namespace base::json {
namespace {

// The length of the value at the start of buf (white space skipped), or
// npos while it may still be incomplete. The scan goes on from pos with the
// depth and string state it had there, and leaves them where it stopped:
// each read scans only what it added. Only the value's extent is found
// here; whether it is valid JSON is the decoder's business.
size_t valueEnd(std::string_view buf, bool eof, size_t& pos, int& depth, bool& inString) {
  size_t i = pos;
  for (; i < buf.size(); ++i) {
    char c = buf[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped byte, which may be the next read's first
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth <= 0) return i + 1;
        break;
      default:
        // A bare number or literal ends at the first byte that cannot be
        // part of it.
        if (depth == 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':')) return i;
    }
  }
  if (depth == 0 && !inString && eof) return buf.size();
  pos = i;
  return std::string_view::npos;
}

}  // namespace

Error Decoder::readMore() {
  if (buf_.size() >= max_) return New("json: value too long");
  char chunk[4096];
  auto [n, err] = r_->Read(std::span<char>(chunk, sizeof chunk));
  buf_.append(chunk, n);
  if (err == io::ErrEOF) {
    eof_ = true;
  } else if (err) {
    return err;
  }
  return Error();
}

Error Decoder::Decode(reflect::Ref target) {
  if (err_) return err_;
  for (;;) {
    // A value begun in an earlier read starts buf_, its scan kept.
    if (scanned_ == 0) {
      size_t begin = buf_.find_first_not_of(" \t\r\n");
      if (begin == std::string::npos) {
        buf_.clear();
        if (eof_) return io::ErrEOF;
        if ((err_ = readMore())) return err_;
        continue;
      }
      buf_.erase(0, begin);
    }
    size_t end = valueEnd(buf_, eof_, scanned_, depth_, inString_);
    if (end == std::string::npos) {
      if (eof_) return err_ = io::ErrUnexpectedEOF;
      if ((err_ = readMore())) return err_;
      continue;
    }
    scanned_ = 0;
    depth_ = 0;
    inString_ = false;
    auto rest = DecodeFirst(std::string_view(buf_).substr(0, end), target, opts_);
    if (!rest) return err_ = rest.error();
    buf_.erase(0, end - rest->size());
    return Error();
  }
}

}  // namespace base::json
