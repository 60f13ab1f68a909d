// Requests as browsers send forms, for the tests of this folder.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "base/http/http.h"
#include "base/http/multipart_testing.h"
#include "base/http/recorder.h"

namespace common::webform::testing {

using base::http::testing::Multipart;

inline base::http::Request Post(const std::string& target, const std::string& contentType, std::string body) {
  auto r = base::http::NewTestRequest("POST", target, std::move(body));
  EXPECT_TRUE(r.has_value());
  if (!r) return base::http::Request();
  if (!contentType.empty()) r->header.Set("Content-Type", contentType);
  return std::move(*r);
}

}  // namespace common::webform::testing
