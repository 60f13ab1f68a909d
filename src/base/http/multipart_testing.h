// Test support: multipart form bodies as browsers send them.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace base::http::testing {

// A multipart body with the given boundary; each part is a name, a file name
// ("" for a text field) and the content. A preamble and an epilogue, which
// readers must skip, stand around the parts.
inline std::string Multipart(const std::vector<std::array<std::string, 3>>& parts,
                             const std::string& boundary = "XyZ") {
  std::string body = "preamble to ignore\r\n";
  for (const auto& [name, filename, content] : parts) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"";
    if (!filename.empty()) body += "; filename=\"" + filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + content + "\r\n";
  }
  body += "--" + boundary + "--\r\nepilogue";
  return body;
}

}  // namespace base::http::testing
