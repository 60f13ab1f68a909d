/*
 * Carries a request's next redirection through its context. WithRefinements places a shared,
 * mutable record in a child context, so a redirection set later through SetRefineLinkNext is seen
 * by RefineLinkNext on the same context without passing a new one back.
 */
#include "common/specification/runtime/web/refine.h"

namespace common::specification::runtime::web {

namespace {
const base::Error ErrRequireRefinements = base::New("require refinements context");
}  // namespace

std::string Redirection::String() const {
  return base::Sprintf("{%s %t}", Route, ResetLinkParameters);
}

base::Context WithRefinements(const base::Context& ctx) {
  return base::WithValue<keyType>(ctx, std::make_shared<refinements>());
}

base::Result<std::shared_ptr<refinements>> requireRefinements(const base::Context& ctx) {
  const std::shared_ptr<refinements>* v = ctx.Value<keyType>();
  // Covers both an absent key and a stored null pointer, so callers may dereference the result
  // unchecked.
  if (v == nullptr || *v == nullptr) return std::unexpected(ErrRequireRefinements);
  return *v;
}

base::Result<std::shared_ptr<Redirection>> RefineLinkNext(const base::Context& ctx) {
  std::shared_ptr<refinements> ref = QK_TRY(requireRefinements(ctx));
  return ref->next;
}

base::Error SetRefineLinkNext(const base::Context& ctx, std::shared_ptr<Redirection> next) {
  std::shared_ptr<refinements> ref = QK_TRY(requireRefinements(ctx));
  ref->next = std::move(next);
  return {};
}

}  // namespace common::specification::runtime::web
