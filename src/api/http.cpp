#include "api/http.h"

#include <memory>
#include <utility>

#include "base/context.h"
#include "base/filepath.h"
#include "common/specification/runtime/core/line_logger.h"

namespace api {

namespace rt = ::common::specification::runtime;

namespace {
// The longest line of a handler that reaches the log: a route's name and an
// error's text, with room for a value it quotes.
constexpr size_t kLineBound = 1024;
}  // namespace

std::string patternFromRequest(std::string_view prefix, std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  return base::filepath::Join({prefix, path});
}

base::Error Mount(const rt::web::Router& router, std::string_view prefix, const base::Logger& logger,
                  const RegisterFunc& registerPattern, base::ClientLines* limit) {
  // The lines tell why a request was refused or failed (a body that does
  // not decode, an operation's error): information for whoever reads the
  // log after a client saw its 400, cut, as they may quote what the client
  // sent, and counted for the client's principal, as a client decides how
  // many it causes. One writer per request, for its principal; the handler
  // behind them takes concurrent records.
  auto linesFor = [logger, limit](std::string principal) {
    return rt::NewLineLogger([logger, limit, principal = std::move(principal)](std::string_view line) {
      if (!logger.Enabled(base::Background(), base::Level::kInfo)) return;
      if (!(limit != nullptr ? *limit : base::ClientLineLimit()).Allow(principal, logger)) return;
      if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      logger.Info(base::Background(), base::Cut(line, kLineBound).Text());
    });
  };
  return router.Routes([&](rt::web::Route route) -> base::Error {
    auto copy = std::make_shared<const rt::web::Route>(std::move(route));
    if (!copy->Methods) return {};
    std::string path = patternFromRequest(prefix, copy->Name);
    for (const std::string& method : *copy->Methods) {
      registerPattern(method + " " + path, [copy, linesFor](base::http::ResponseWriter& w, base::http::Request& r) {
        if (!copy->APIHandler) {
          // A route table always gives its routes an API handler; one
          // without is a fault of the table, not of the request.
          base::http::Error(w, "no API handler for " + copy->Name, 500);
          return;
        }
        copy->APIHandler(w, r, linesFor(base::http::Principal(r.Context())));
      });
    }
    return {};
  });
}

}  // namespace api
