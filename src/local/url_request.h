// A request as the framework builds it before a session sends it: its URL
// is a reference that the session resolves against the daemon's base URL.
#pragma once

#include <optional>
#include <string>

#include "base/http/header.h"

namespace local {

struct URLRequest {
  std::string url;  // a reference; "" is the base URL itself
  std::string method = "GET";
  base::http::Header header;
  std::optional<std::string> body;
  // Seconds without a received byte before the transfer times out.
  double timeoutInterval = 60;
};

}  // namespace local

#include <functional>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace local {

inline constexpr std::string_view KIVOQKLExtensionsErrorDomain = "kivo.tarnwick.local.extensions";

// +randomBoundary:  twelve characters, each uniform over a-z, A-Z and 0-9
// from the cryptographic random source.
std::string randomBoundary();

// setHTTPBodyWithInputs:  the inputs (a list of dictionaries with "name"
// and "value") as a multipart/form-data body with line feeds only; sets
// the body, "Content-Type", "Content-Length" and the method POST. No inputs
// change nothing. On an error (KIVOQKLExtensionsErrorDomain) the request is
// left as it was. Boundaries are drawn from draw, at most ten times, until
// one occurs in no part.
base::Error setHTTPBodyWithInputs(URLRequest& request, const base::reflect::Any& inputs,
                                  const std::function<std::string()>& draw = randomBoundary);

}  // namespace local
