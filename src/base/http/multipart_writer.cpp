/*
 * Frames form parts straight into an io::Writer without buffering the body. Each part starts in
 * beginPart, which writes the delimiter and header lines, and its content follows as a separate
 * write. The two flags carry the state between calls: one decides whether a delimiter needs a line
 * break before it, the other refuses parts after Close.
 */
#include "base/http/multipart_writer.h"

#include "base/hex.h"
#include "base/random.h"

namespace base::http {

namespace {
const base::Error errWriterClosed = New("multipart: writer is closed");
}  // namespace

MultipartWriter::MultipartWriter(io::Writer& w) : w_(w), boundary_(HexEncode(RandomBytes(30))) {}

std::string MultipartWriter::FormDataContentType() const { return "multipart/form-data; boundary=" + boundary_; }

std::string EscapeQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

base::Error MultipartWriter::write(std::string_view data) {
  auto [n, err] = w_.Write(data);
  if (err) return err;
  // A short count without an error becomes an error, so callers need to check only one thing.
  if (n != data.size()) return io::ErrShortWrite;
  return base::Error();
}

base::Error MultipartWriter::beginPart(std::string_view disposition, std::string_view contentType) {
  if (closed_) return errWriterClosed;
  // The line break belongs to the delimiter, not to the content before it, so the first part goes
  // without one.
  std::string head = hasPart_ ? "\r\n--" : "--";
  head += boundary_;
  head += "\r\nContent-Disposition: ";
  head += disposition;
  head += "\r\n";
  if (!contentType.empty()) {
    head += "Content-Type: ";
    head += contentType;
    head += "\r\n";
  }
  head += "\r\n";
  hasPart_ = true;
  return write(head);
}

base::Error MultipartWriter::WriteField(std::string_view name, std::string_view value) {
  QK_RETURN_IF_ERROR(beginPart("form-data; name=\"" + EscapeQuotes(name) + "\"", ""));
  return write(value);
}

base::Error MultipartWriter::WriteFile(std::string_view name, std::string_view filename, std::string_view content) {
  QK_RETURN_IF_ERROR(beginPart(
      "form-data; name=\"" + EscapeQuotes(name) + "\"; filename=\"" + EscapeQuotes(filename) + "\"",
      "application/octet-stream"));
  return write(content);
}

base::Error MultipartWriter::Close() {
  if (closed_) return errWriterClosed;
  // Set before the write, so a second Close fails even if this write does.
  closed_ = true;
  return write((hasPart_ ? "\r\n--" : "--") + boundary_ + "--\r\n");
}

}  // namespace base::http
