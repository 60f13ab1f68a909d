// Writing multipart/form-data bodies (RFC 7578), as a browser sends a form:
//
//   base::io::StringWriter body;
//   base::http::MultipartWriter mw(body);
//   QK_RETURN_IF_ERROR(mw.WriteField("name", "Alarm"));
//   QK_RETURN_IF_ERROR(mw.WriteFile("schedule", "all.qk-schedule", bytes));
//   QK_RETURN_IF_ERROR(mw.Close());
//   request.header.Set("Content-Type", mw.FormDataContentType());
//
// Each writer has a fresh random boundary of 60 hexadecimal digits (30
// random bytes), which no part's content is checked against: at that length
// a collision is not a practical concern.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io/io.h"

namespace base::http {

class MultipartWriter {
 public:
  // Writes into w, which must outlive the writer.
  explicit MultipartWriter(io::Writer& w);

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=" and the boundary.
  std::string FormDataContentType() const;

  // A text field.
  base::Error WriteField(std::string_view name, std::string_view value);
  // A file part ("application/octet-stream") with the file's content.
  base::Error WriteFile(std::string_view name, std::string_view filename, std::string_view content);
  // Writes the closing boundary; no part may follow.
  base::Error Close();

 private:
  // The delimiter and header lines of a new part (header lines without
  // their line ends, in the order given).
  base::Error beginPart(std::string_view disposition, std::string_view contentType);
  base::Error write(std::string_view data);

  io::Writer& w_;
  std::string boundary_;
  bool hasPart_ = false;
  bool closed_ = false;
};

// The text with "\" and "\"" escaped by a backslash, as a quoted parameter
// of Content-Disposition holds it.
std::string EscapeQuotes(std::string_view s);

}  // namespace base::http
