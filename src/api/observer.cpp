#include "api/observer.h"

#include <utility>

#include "common/specification/runtime/core/slice_iterator.h"

namespace api {

namespace rt = ::common::specification::runtime;

base::Error Observer::Add(const base::Context& ctx, const std::string& variable) {
  return observer_->Add(ctx, variable);
}

rt::frame::Collected Observer::Observe(const base::Context& ctx) {
  auto names = observer_->Observe(ctx);
  if (!names) return {nullptr, names.error()};
  // The request scope closes the collection.
  auto it = rt::NewSliceIterator(std::move(*names));
  if (!it) return {nullptr, it.error()};
  return {*it, {}};
}

base::Error Observer::Remove(const base::Context& ctx, const std::string& variable) {
  return observer_->Remove(ctx, variable);
}

base::Error Observer::RemoveAll(const base::Context& ctx) { return observer_->RemoveAll(ctx); }

}  // namespace api
