// Refinement of HTML responses: the per-request refinements record through
// which an operation names the route to show after it succeeded.
//
// Every HTML request starts with WithRefinements; an operation may then set
// the next redirection, which beats the one registered for the route with
// WebInterface::RedirectNext:
//
//   ctx = WithRefinements(r.Context());
//   ...
//   SetRefineLinkNext(ctx, std::make_shared<Redirection>(Redirection{"classic.mainwindow"}));
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"

namespace common::specification::runtime::web {

// The route (or a path beginning with "/") to show after a successful call.
struct Redirection {
  std::string Route;
  // Clears the response's link parameters before the redirection applies.
  bool ResetLinkParameters = false;

  // "{classic.mainwindow false}".
  std::string String() const;
};

// The refinements of one HTML request.
struct refinements {
  std::shared_ptr<Redirection> next;
};

// The context key of the refinements record ("refinements"); no other code
// uses it.
struct keyType {
  static constexpr const char* kName = "refinements";
  using Type = std::shared_ptr<refinements>;
};

// A child context holding a new, empty refinements record.
base::Context WithRefinements(const base::Context& ctx);
// The record ctx holds; "require refinements context" when it holds none.
base::Result<std::shared_ptr<refinements>> requireRefinements(const base::Context& ctx);
// The next redirection named in ctx's record (null when none).
base::Result<std::shared_ptr<Redirection>> RefineLinkNext(const base::Context& ctx);
// Replaces the next redirection of ctx's record.
base::Error SetRefineLinkNext(const base::Context& ctx, std::shared_ptr<Redirection> next);

}  // namespace common::specification::runtime::web
