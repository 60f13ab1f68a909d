#include "api/authorisation.h"

#include "common/specification/runtime/core/slice_iterator.h"
#include "specification/inmemory/records.h"

namespace api {

base::Error Authorisation::ApplyRight(const base::Context& ctx, const specification::UniqueID& signature,
                                      const std::optional<specification::AuthorisationRule>& rule) {
  return auth_->ApplyRight(ctx, signature, rule);
}

common::specification::runtime::frame::Collected Authorisation::Rights(const base::Context&) {
  auto it = common::specification::runtime::NewSliceIterator(auth_->Rights());
  if (!it) return {nullptr, it.error()};
  return {*it, {}};
}

}  // namespace api
