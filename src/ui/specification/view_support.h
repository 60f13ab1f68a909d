// What the interface model's generated views need beside the support code
// they share with the schedule model (specification/view.h): the steps that
// name the scope, here the interface model's own API scope (api.h).
//
// The generated views call these as detail::nestedView, detail::listView
// and so on; every other helper of specification::detail is reached through
// the using-directive below (a name declared here wins over it).
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "common/specification/runtime/core/scoped_list.h"
#include "common/specification/runtime/link/linker.h"
#include "specification/view.h"
#include "ui/specification/api.h"

namespace ui::specification::detail {

using namespace ::specification::detail;

// The context of a view's calls: the scope's.
inline const ::base::Context& contextOf(const apiScope& scope) { return scope.scope->Context(); }

// A nested record's view (nothing for an absent record or one that says it
// is nil), linked from parent as the part name/field, with the getter's
// error.
template <class V, class I>
Got<std::shared_ptr<V>> nestedView(const rtlink::Linkable& parent, const APIScopePtr& scope,
                                   Got<std::shared_ptr<I>> got, std::string_view name, std::string_view field) {
  if (!got.value || IsNil(*got.value)) return {std::nullopt, std::move(got.err)};
  auto view = std::make_shared<V>(std::move(*got.value), scope);
  rtlink::SetLinkFrom(*view, parent, name, field);
  return {std::move(view), std::move(got.err)};
}

// A list as a scoped collection of the call (rt::ScopedList: closed with the
// scope, its annotator found under key); a list of records (linked) is
// linked from parent as name/field, a list of texts is handed out unlinked.
inline Got<rt::ScopedIteratorPtr> listView(const rtlink::Linkable& parent, std::string_view viewType,
                                           const apiScope& scope, Got<Collection> got, std::string_view key,
                                           rt::IndirectValue item, bool linked, std::string_view name,
                                           std::string_view field) {
  Collection list = got.value ? *got.value : nullptr;
  rt::ListResult out = rt::ScopedList(viewType, *scope.scope, list, std::move(got.err), key, std::move(item));
  if (!out.list) return {std::nullopt, std::move(out.err)};
  if (linked) rtlink::SetLinkFrom(*out.list, parent, name, field);
  return {std::move(out.list), std::move(out.err)};
}

// The item function of the record view V over interface I: each item
// becomes a view of the scope, unlinked (the collection links it).
template <class V, class I>
rt::IndirectValue itemView(APIScopePtr scope, std::string_view iface) {
  return rt::ItemView<V, I>(std::move(scope), iface);
}

// A list of texts the link walk steps into: its accessor hands it out
// unlinked, but here it takes the view's origin and its own prefix (the
// view's prefix and the part's name), so that it reads its own "__range"
// and "__unique" and not those of the top level.
inline ::base::Result<rtlink::LinkablePtr> distilledTexts(const rtlink::Linkable& view,
                                                          Got<rt::ScopedIteratorPtr> got, std::string_view name) {
  if (got.value && *got.value) (*got.value)->SetLink(view.LinkOrigin(), rtlink::Join(view.LinkPrefix(), name), nullptr);
  return distilled(std::move(got));
}

}  // namespace ui::specification::detail
