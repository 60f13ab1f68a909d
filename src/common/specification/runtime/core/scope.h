// The request scope of one model operation.
//
// Every call of a model operation runs in a Scope: the request's context, the
// annotator bound to the request, the handler's line logger, and the release
// functions of what the call handed out (locked values, open collections).
// When the call ends the scope runs them, first registered first:
//
//   auto [ctx, cancel] = base::WithCancel(request.Context());
//   auto [scope, release] = NewScope(ctx, annotator, logger);
//   base::Error err = fn(ctx, *scope);  // accessors DeferUnlock / DeferClose
//   release();                          // UnlockAll
//   cancel();
//
// Records and collections handed out during the call belong to the scope and
// must not be used after it has been released. A scope is used by one thread
// at a time and takes no lock.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/line_logger.h"

namespace common::specification::runtime {

// Anything that can be closed: Close() gives an error or none.
template <class T>
concept Closable = requires(T& t) {
  { t.Close() } -> std::convertible_to<base::Error>;
};

class Scope {
 public:
  Scope(base::Context ctx, annotation::AnnotatorPtr annotations, LineLoggerPtr logger)
      : ctx_(std::move(ctx)), annotations_(std::move(annotations)), logger_(std::move(logger)) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  const base::Context& Context() const { return ctx_; }
  // May be null: lines are then dropped.
  const LineLoggerPtr& Logger() const { return logger_; }
  // May be null when the caller gave none.
  const annotation::AnnotatorPtr& Annotations() const { return annotations_; }

  // Registers a release function; an empty one is ignored.
  void DeferUnlock(std::function<void()> unlock);
  // Registers the closing of a value; a failed close is logged as
  // "close error: %s" and otherwise ignored. An empty function is ignored.
  void DeferClose(std::function<base::Error()> close);
  template <Closable T>
  void DeferClose(std::shared_ptr<T> closable) {
    if (!closable) return;
    // Kept as the object and its close, without a function object around
    // it: every collection a call hands out registers one.
    T* object = closable.get();
    release r;
    r.object = std::shared_ptr<void>(std::move(closable), static_cast<void*>(const_cast<std::remove_cv_t<T>*>(object)));
    r.close = [](void* o) { return base::Error(static_cast<T*>(o)->Close()); };
    unlocks_.push_back(std::move(r));
  }

  // Runs the release functions in registration order and forgets them. One
  // registered while they run is neither run nor kept; a second call does
  // nothing.
  void UnlockAll();

  // The number of release functions waiting.
  size_t Pending() const { return unlocks_.size(); }

 private:
  base::Context ctx_;
  annotation::AnnotatorPtr annotations_;
  LineLoggerPtr logger_;
  // A release function, or a value and its close (logged when it fails).
  struct release {
    std::function<void()> unlock;
    std::shared_ptr<void> object;
    base::Error (*close)(void*) = nullptr;
  };
  void run(release& r) const;

  std::vector<release> unlocks_;
};

// "scope missing annotations": what a scoped record asked for its
// annotations gives when its scope has no annotator.
extern const base::Error ErrScopeMissingAnnotations;

// A new scope with no release functions, and its close function, which
// calls the scope's UnlockAll.
std::pair<std::shared_ptr<Scope>, std::function<void()>> NewScope(base::Context ctx,
                                                                  annotation::AnnotatorPtr annotations,
                                                                  LineLoggerPtr logger);

}  // namespace common::specification::runtime
