// Requests as browsers send forms, for the tests of this folder.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/http/http.h"
#include "base/http/recorder.h"

namespace common::webform::testing {

// A multipart body; each part is a name, a file name ("" for a text) and
// the content.
inline std::string Multipart(const std::vector<std::array<std::string, 3>>& parts,
                             const std::string& boundary = "XyZ") {
  std::string body;
  for (const auto& [name, filename, content] : parts) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"";
    if (!filename.empty()) body += "; filename=\"" + filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

inline base::http::Request Post(const std::string& target, const std::string& contentType, std::string body) {
  auto r = base::http::NewTestRequest("POST", target, std::move(body));
  EXPECT_TRUE(r.has_value());
  if (!contentType.empty()) r->header.Set("Content-Type", contentType);
  return std::move(*r);
}

}  // namespace common::webform::testing
