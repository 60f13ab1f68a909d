/*
 * Turns a dotted request name and its parameters into a POST, building the path and the optional
 * property-list body apart and joining them in one request.
 */
#include "network/qk/convert/convert.h"

#include <memory>
#include <utility>

#include "base/filepath.h"
#include "base/io/io.h"
#include "common/plist/marshal.h"

namespace network::qk::convert {

std::string PatternFromRequest(std::string_view base, std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  // No dot of the name is left here, so the name cannot bring a ".." element into Join; "a..b."
  // arrives as "a//b/" and is cleaned to "a/b" under base.
  return base::filepath::Join({base, path});
}

base::Result<base::http::Request> RequestFor(const base::Context& ctx, std::string_view base,
                                             std::string_view name,
                                             const std::map<std::string, base::reflect::Any>& parameters) {
  if (name.empty()) return std::unexpected(base::New("malformed request"));
  std::shared_ptr<base::io::Reader> body;
  // body stays null without parameters, and the headers below depend on that same pointer.
  if (!parameters.empty()) {
    std::string bytes = QK_TRY(common::plist::Marshal(parameters, common::plist::Format::kBinary));
    body = std::make_shared<base::io::StringReader>(std::move(bytes));
  }
  base::http::Request r =
      QK_TRY(base::http::NewRequestWithContext(ctx, "POST", PatternFromRequest(base, name), body));
  if (body) {
    r.header.Set("Content-Type", "application/x-plist");
    r.header.Set("X-Content-Type-Options", "nosniff");
  }
  return r;
}

}  // namespace network::qk::convert
