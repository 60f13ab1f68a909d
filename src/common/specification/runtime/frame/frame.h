// What every generated API area shares (tools/modelgen, the api layer).
//
// An area's generated code is its names and types; the steps of a call are
// here, once:
//
//   // API::Apply: a scope over a cancellable child of ctx, ended whatever fn gives
//   return frame::RunScope(ctx, annotator, logger, [&](const base::Context& c, const ScopePtr& s) {
//     ScopedAPI view(std::make_shared<apiScope>(apiScope{s, self}));
//     return fn(c, view);
//   });
//   // a sentry wrapper's operation
//   QK_RETURN_IF_ERROR(frame::Enforce(*sentry, ctx, "authenticator.reset"));
//   // a view's operation: absent arguments completed, then expanded and validated
//   auto uniqueID_ = frame::Complete(s.Context(), uniqueID, ListenApplySourceUniqueIDDefault, "ListenApplySourceUniqueIDDefault");
//   if (!uniqueID_) return uniqueID_.error();
//   QK_RETURN_IF_ERROR(frame::Prepare(s, {frame::Expandable(options)}, [&] { return ValidateAPIListenApplySource(...); }));
//
// The web side (handlers) is web.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/function_ref.h"
#include "base/json/direct.h"
#include "base/reflect/reflect.h"
#include "common/plist/hooks.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/interfaces.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/line_logger.h"
#include "common/specification/runtime/core/scope.h"
#include "common/specification/runtime/core/scoped_iterator.h"
#include "common/specification/runtime/validation/report.h"

namespace common::specification::runtime::frame {

using ScopePtr = std::shared_ptr<Scope>;

// What an operation with a value result gives: the value (absent when it
// has none) together with an error.
template <class T>
struct Outcome {
  std::optional<T> value;
  base::Error err;
};

// What an implementation's operation that lists gives: a collection (closed
// with the call's scope when it can be closed) together with an error.
struct Collected {
  std::shared_ptr<Iterator> collection;
  base::Error err;
};

// What an implementation's operation that gives one record gives: the
// record (null, or one that says it is nil: none) together with an error.
template <class I>
struct Fetched {
  std::shared_ptr<I> record;
  base::Error err;
};

// The same with a release function the caller runs when done with the
// record (may be empty); a view registers it with the call's scope.
template <class I>
struct Lent {
  std::shared_ptr<I> record;
  std::function<void()> release;
  base::Error err;
};

// What a view's operation that hands one record out gives: the record's
// view of the call (none without a record) together with an error.
template <class V>
struct Viewed {
  std::shared_ptr<V> view;
  base::Error err;
};

// Runs fn in a new scope (the annotator and logger as given, either may be
// null) over a cancellable child of ctx. When fn ends, whatever it gives and
// also when it throws, the scope's release functions run in registration
// order, then the child context is cancelled. Gives fn's error unchanged;
// an exception goes on after that end.
base::Error RunScope(const base::Context& ctx, annotation::AnnotatorPtr annotator, LineLoggerPtr logger,
                     const std::function<base::Error(const base::Context&, const ScopePtr&)>& fn);

// A scope opened without a function: its context, the scope and the
// release function that ends it as RunScope does (the caller must call it
// once).
struct OpenedScope {
  base::Context ctx;
  ScopePtr scope;
  std::function<void()> release;
};
OpenedScope OpenScope(const base::Context& ctx, annotation::AnnotatorPtr annotator, LineLoggerPtr logger);

// The sentry wrappers' check: the sentry's Enforce with the one route name.
base::Error Enforce(const Sentry& sentry, const base::Context& ctx, std::string_view route);

// "sentry required": an area is never built without its sentry.
extern const base::Error ErrNoSentry;

// "missing defaults: [%q]": a default hook that was never installed.
base::Error MissingHook(std::string_view name);

// An absent argument completed by its default hook (named for the error
// of a hook never installed): the given value when there is one, else the
// hook's value; the hook's error is returned as it is.
template <class T, class Hook>
base::Result<T> Complete(const base::Context& ctx, const std::optional<T>& given, const Hook& hook,
                         std::string_view name) {
  if (given) return *given;
  if (!hook) return std::unexpected(MissingHook(name));
  auto got = hook(ctx);
  if (got.err) return std::unexpected(std::move(got.err));
  return got.value ? T(std::move(*got.value)) : T();
}
// The same for a collection argument (null: absent).
template <class Hook>
base::Result<std::shared_ptr<Iterator>> Complete(const base::Context& ctx, const std::shared_ptr<Iterator>& given,
                                                 const Hook& hook, std::string_view name) {
  if (given) return given;
  if (!hook) return std::unexpected(MissingHook(name));
  auto got = hook(ctx);
  if (got.err) return std::unexpected(std::move(got.err));
  return got.value ? std::shared_ptr<Iterator>(std::move(*got.value)) : nullptr;
}

// An argument as one that may expand its own defaults: null when it is
// absent or cannot.
template <class T>
std::shared_ptr<ExpandableDefaults> Expandable(const std::shared_ptr<T>& argument) {
  return std::dynamic_pointer_cast<ExpandableDefaults>(argument);
}

// The checks a view's operation makes of its completed arguments before the
// sentry and the implementation see them: each argument that expands its
// own defaults (records and collections, in argument order; null ones are
// skipped) does so with the scope's context, the first failure returned;
// then validate runs (may be empty): its error is returned unchanged, a
// report becomes a validation::ReportError. validate is called before
// Prepare returns: a reference to the operation's lambda, not a
// std::function made of each.
using ValidateFunc = base::FunctionRef<base::Result<validation::ReportPtr>()>;
base::Error Prepare(const Scope& scope, const std::vector<std::shared_ptr<ExpandableDefaults>>& expand,
                    ValidateFunc validate);

// A list handed out by a view's operation (ScopedList), linked at the top
// level under the operation's route.
struct ListResult {
  ScopedIteratorPtr list;
  base::Error err;
};
ListResult OperationList(std::string_view viewType, Scope& scope, std::shared_ptr<Iterator> collection,
                         base::Error err, std::string_view key, std::string_view route, IndirectValue item);

// An output field that holds a scoped list: encoded as the list's elements,
// read while the call's scope is open. No list encodes as null (JSON) or
// nothing (property list). The JSON encoder has the elements written
// straight into its text (AppendJSON).
struct ScopedListField {
  ScopedIteratorPtr list;

  base::Result<std::string> MarshalJSON() const;
  base::Result<bool> AppendJSON(std::string& out) const;
  base::Result<base::reflect::Any> MarshalPlist() const;
};
QK_RECORD(ScopedListField)

}  // namespace common::specification::runtime::frame
