// The schedule API over HTTP: every route of a router, at the prefix plus
// its name with "." turned into "/", for each of its methods.
//
//   api::Mount(router, "/api/", log.WithGroup("localapirequest"),
//              [&](std::string_view pattern, base::http::Handler h) { local.Handle(pattern, h); });
//   // "GET /api/client/localhostname", "POST /api/client/localhostname", ...
//
// The installed handler only calls the route's API handler; decoding,
// scopes, permissions and encoding are the API handler's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/client_lines.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"
#include "common/specification/runtime/web/router.h"

namespace api {

// Installs one handler under a pattern ("METHOD /path").
using RegisterFunc = std::function<void(std::string_view pattern, base::http::Handler handler)>;

// Each route is copied as the walk meets it: a change made to the router
// afterwards does not reach the mounted handlers. The lines that API
// handlers write become information records of logger, each cut to 1024
// bytes and counted for the request's principal by lines (the process's
// base::ClientLineLimit when null). Gives the walk's error.
base::Error Mount(const common::specification::runtime::web::Router& router, std::string_view prefix,
                  const base::Logger& logger, const RegisterFunc& registerPattern, base::ClientLines* lines = nullptr);

// The prefix joined with name (every "." a "/"), cleaned:
// ("/api/", "client.localhostname") -> "/api/client/localhostname".
std::string patternFromRequest(std::string_view prefix, std::string_view name);

}  // namespace api
