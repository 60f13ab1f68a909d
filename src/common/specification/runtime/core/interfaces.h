// Interfaces that the runtime declares and the generated model code and the
// daemon's services implement.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"

namespace common::specification::runtime {

// Decides whether a request may run operations. The generated sentry
// wrappers call Enforce with the operation's route name
// ("scheduler.setenabled") before each operation; an error is the
// operation's error and the operation does not run.
class Sentry {
 public:
  virtual ~Sentry() = default;
  virtual base::Error Enforce(const base::Context& ctx, const std::vector<std::string>& names) const = 0;
};

// A record whose unset fields take defaults that depend on the request (or
// on the daemon's state). Scoped operations expand their input records
// before validating them; a failure ends the operation with that error.
class ExpandableDefaults {
 public:
  virtual ~ExpandableDefaults() = default;
  virtual base::Error ExpandDefaults_(const base::Context& ctx) = 0;
};

// An optional model value; IsNil_ true means "no value" (an HTML response
// counts such a result as no result).
class Nilable {
 public:
  virtual ~Nilable() = default;
  virtual bool IsNil_() const = 0;
};

// A union value that holds one of several alternatives.
class Ambiguous {
 public:
  virtual ~Ambiguous() = default;
  // The alternative held; refers into the union and lives as long as it.
  // (Named apart from the interface, which C++ reserves for constructors.)
  virtual base::reflect::Ref AmbiguousValue() const = 0;
};

// The key under which a request context carries the model API that serves
// the request. Every model API uses the one key "specification.api"; the
// value is the API object, kept with its type.
struct APIContextKeyType {
  static constexpr std::string_view kKey = "specification.api";
  struct Type {
    std::shared_ptr<void> api;
    const std::type_info* type = nullptr;
  };
};

// A context that carries api under APIContextKeyType.
template <class API>
base::Context WithAPI(const base::Context& ctx, std::shared_ptr<API> api) {
  return base::WithValue<APIContextKeyType>(ctx, APIContextKeyType::Type{std::move(api), &typeid(API)});
}

// The API that ctx carries, when it is an API; null otherwise.
template <class API>
std::shared_ptr<API> APIFromContext(const base::Context& ctx) {
  const APIContextKeyType::Type* v = ctx.Value<APIContextKeyType>();
  if (!v || !v->type || *v->type != typeid(API)) return nullptr;
  return std::static_pointer_cast<API>(v->api);
}

}  // namespace common::specification::runtime
