// How the daemon mounts route tables, and the router that joins several.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/specification/runtime/web/route.h"

namespace common::specification::runtime::web {

// A function offered to page templates; made by the link and template
// operations of a table.
class TemplateFunc;
using TemplateFuncMap = std::map<std::string, std::shared_ptr<const TemplateFunc>>;

// Visits a route copy; an error stops the walk.
using RouteVisitor = std::function<base::Error(web::Route route)>;

// A set of routes that the daemon mounts: "/api/" plus the route name with
// "." turned into "/" for each method, served by the API handler; each
// pattern with each method in the browser interface, served by the HTML
// handler.
class Router {
 public:
  virtual ~Router() = default;
  virtual base::Error AddRoute(web::Route route) = 0;
  // Wraps both handlers of every route with the refinement.
  virtual void RefineHandler(HandlerType type, CommonHandlerFunc refinement) = 0;
  virtual base::Error RefineRouteHandler(std::string_view name, HandlerType type, CommonHandlerFunc refinement) = 0;
  // A copy of the route of that name.
  virtual std::optional<web::Route> Route(std::string_view name) const = 0;
  // Calls visit with a copy of each route in order; stops at and gives its
  // first error.
  virtual base::Error Routes(const RouteVisitor& visit) const = 0;
  virtual base::Error SetBase(std::string base) = 0;
  virtual TemplateFuncMap TemplateFuncs() const = 0;
};

// Route sets whose routes can be replaced by name (route coalescing works
// through it).
class ReplaceableRoutes {
 public:
  virtual ~ReplaceableRoutes() = default;
  virtual base::Error ReplaceRoute(web::Route route) = 0;
  virtual std::optional<web::Route> Route(std::string_view name) const = 0;
  virtual base::Error Routes(const RouteVisitor& visit) const = 0;
};

// Several routers as one, asked in order.
class multiRouter final : public Router {
 public:
  explicit multiRouter(std::vector<std::shared_ptr<Router>> routers) : routers_(std::move(routers)) {}

  // Always fails with "unsupported": routes are added to the member tables.
  base::Error AddRoute(web::Route route) override;
  void RefineHandler(HandlerType type, CommonHandlerFunc refinement) override;
  // Succeeds as soon as one router does; else fails with every router's
  // error, one per line. Without routers it succeeds.
  base::Error RefineRouteHandler(std::string_view name, HandlerType type, CommonHandlerFunc refinement) override;
  // The first router's answer.
  std::optional<web::Route> Route(std::string_view name) const override;
  base::Error Routes(const RouteVisitor& visit) const override;
  base::Error SetBase(std::string base) override;
  // Every router's functions; a later router's function wins a name.
  TemplateFuncMap TemplateFuncs() const override;

  const std::vector<std::shared_ptr<Router>>& Routers() const { return routers_; }

 private:
  std::vector<std::shared_ptr<Router>> routers_;
};

std::shared_ptr<Router> MultiRouter(std::vector<std::shared_ptr<Router>> routers);

}  // namespace common::specification::runtime::web
