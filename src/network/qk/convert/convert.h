// Requests of the daemon's API made from a request name and its parameters,
// as a configuration file lists them: the name "scheduler.setenabled" is
// posted to "/api/scheduler/setenabled" with the parameters as a binary
// property list.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/reflect/reflect.h"

namespace network::qk::convert {

// The request's path: its name with every "." made a "/", under base,
// cleaned.
std::string PatternFromRequest(std::string_view base, std::string_view name);

// A POST of the request to its path (no scheme, no host) with ctx. With at
// least one parameter, the body is their binary property list, with
// "Content-Type: application/x-plist" and "X-Content-Type-Options: nosniff";
// otherwise there is no body and neither header. An empty name fails with
// "malformed request".
base::Result<base::http::Request> RequestFor(const base::Context& ctx, std::string_view base,
                                             std::string_view name,
                                             const std::map<std::string, base::reflect::Any>& parameters);

}  // namespace network::qk::convert
