/*
 * Presents several routers as one by passing each call on to them in list order. Calls differ in
 * when they stop: refining one route and looking one up end at the first success, while visiting
 * routes and setting the base end at the first error.
 */
#include "common/specification/runtime/web/router.h"

namespace common::specification::runtime::web {

base::Error multiRouter::AddRoute(web::Route) { return base::New("unsupported"); }

void multiRouter::RefineHandler(HandlerType type, CommonHandlerFunc refinement) {
  for (const auto& r : routers_) r->RefineHandler(type, refinement);
}

base::Error multiRouter::RefineRouteHandler(std::string_view name, HandlerType type, CommonHandlerFunc refinement) {
  std::vector<base::Error> errs;
  for (const auto& r : routers_) {
    base::Error err = r->RefineRouteHandler(name, type, refinement);
    // One success is enough, and the errors of earlier routers are dropped.
    if (!err) return {};
    errs.push_back(std::move(err));
  }
  return base::Join(errs);
}

std::optional<web::Route> multiRouter::Route(std::string_view name) const {
  for (const auto& r : routers_) {
    if (auto route = r->Route(name)) return route;
  }
  return std::nullopt;
}

base::Error multiRouter::Routes(const RouteVisitor& visit) const {
  for (const auto& r : routers_) {
    if (base::Error err = r->Routes(visit)) return err;
  }
  return {};
}

base::Error multiRouter::SetBase(std::string base) {
  for (const auto& r : routers_) {
    // On failure the routers before this one keep the new base.
    if (base::Error err = r->SetBase(base)) return err;
  }
  return {};
}

TemplateFuncMap multiRouter::TemplateFuncs() const {
  TemplateFuncMap out;
  for (const auto& r : routers_) {
    // For equal names the later router wins, whereas Route prefers the earlier.
    for (auto& [name, fn] : r->TemplateFuncs()) out[name] = fn;
  }
  return out;
}

std::shared_ptr<Router> MultiRouter(std::vector<std::shared_ptr<Router>> routers) {
  return std::make_shared<multiRouter>(std::move(routers));
}

}  // namespace common::specification::runtime::web
