#include "api/observer.h"

#include <utility>

#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "network/connection/metadata/metadata.h"

namespace api {

namespace rt = ::common::specification::runtime;

namespace {

// A change of what the session observes refused for want of a kept
// session: answered 503, as a new session refused is.
base::Error Answered(base::Error err) {
  if (base::Is(err, network::connection::metadata::ErrTooManySessions)) return rt::NewHTTPError(503, std::move(err));
  return err;
}

}  // namespace

base::Error Observer::Add(const base::Context& ctx, const std::string& variable) {
  return Answered(observer_->Add(ctx, variable));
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
  return Answered(observer_->Remove(ctx, variable));
}

base::Error Observer::RemoveAll(const base::Context& ctx) { return Answered(observer_->RemoveAll(ctx)); }

}  // namespace api
