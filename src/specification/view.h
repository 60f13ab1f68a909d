// What the generated scoped views share.
//
// A scoped view hands one record out to one call of the schedule API: the
// record (`original`, through its interface), the call's scope and a link.
// The view encodes exactly as its record, answers the annotations of its
// record, reads the record's fields (nested records come back as views and
// lists as scoped collections of the same call) and tells the link walk
// which of its parts a request's parameters select. Views change nothing
// but their link state; decoding into a view decodes into its record.
//
//   auto scope = std::make_shared<apiScope>(apiScope{requestScope, api});
//   auto event = newScopedEvent(record, scope);
//   auto [actions, err] = event->Actions();       // a scoped collection of ScopedAction
//   auto [sleep, err2] = action->TypeSleep();     // a kind view, or nothing
//
// A kind view holds the view of its union, whose link state, kind and
// down-casts it shares; it has no link state of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "base/cast.h"
#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/json/json.h"
#include "base/reflect/reflect.h"
#include "base/xml/xml.h"
#include "common/plist/hooks.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/scope.h"
#include "common/specification/runtime/core/scoped_iterator.h"
#include "common/specification/runtime/core/scoped_list.h"
#include "common/specification/runtime/link/linker.h"
#include "common/specification/runtime/unique/unique.h"
#include "specification/getter.h"
#include "specification/interfaces.h"

namespace specification {

// The schedule API (specification/api/api.h, a later library): the views
// only hold it.
class API;

// The scope shared by every view of one call of the schedule API: the
// request's runtime scope and the API the call belongs to.
struct apiScope {
  std::shared_ptr<common::specification::runtime::Scope> scope;
  std::shared_ptr<API> api;
};
using APIScopePtr = std::shared_ptr<apiScope>;

namespace detail {

namespace rt = ::common::specification::runtime;
namespace rtlink = ::common::specification::runtime::link;

// The name of a value's dynamic type for messages ("%T").
template <class T>
std::string typeNameOf(const T& object) {
  return base::reflect::DynamicTypeName(typeid(object));
}
std::string elementTypeName(const rt::Element& e);

// The codecs of a view: those of the record it wraps. record is a reference
// to the interface pointer that holds it.
base::Result<std::string> marshalJSON(base::reflect::Ref record);
base::Error unmarshalJSON(base::reflect::Ref record, std::string_view data);
base::Error marshalXML(base::reflect::Ref record, base::xml::Encoder& e);
base::Error unmarshalXML(base::reflect::Ref record, base::xml::Decoder& d, const base::xml::StartElement& start);
base::Error unmarshalPlist(base::reflect::Ref record, const common::plist::DecodeFunc& decode);

// What the view's annotation key finds in the scope's annotator;
// ErrScopeMissingAnnotations without one.
rtlink::Linkable::AnnotationsResult annotations(const apiScope* scope, std::string_view key);
// The same for the views of another model's API scope (any S with the
// runtime scope as `scope`).
template <class S>
rtlink::Linkable::AnnotationsResult annotations(const S* scope, std::string_view key) {
  auto [annotator, err] = rt::ScopeAnnotations(scope ? scope->scope.get() : nullptr, key);
  return {std::move(annotator), std::move(err)};
}

// The record's own text form, when it has one (either of the runtime's
// text-form interfaces).
template <class T>
std::optional<std::string> ownTextOf(const std::shared_ptr<T>& record) {
  if (!record) return std::nullopt;
  if (auto* s = base::DynamicCast<const rtlink::Stringer>(record.get())) return s->String();
  if (auto* s = base::DynamicCast<const rt::Stringer>(record.get())) return s->String();
  return std::nullopt;
}

// The annotator of a list handed out by a view (viewType names the view in
// the log line of a failed look-up).
rt::annotation::AnnotatorPtr listAnnotator(const apiScope& scope, std::string_view viewType, std::string_view key);

// The wrapped record and the scope of a view, and its six codecs. S is the
// scope of the API that hands the view out (the schedule API's unless
// another model's views name theirs).
template <class I, class S = apiScope>
class viewOf {
 public:
  viewOf() = default;
  viewOf(std::shared_ptr<I> original, std::shared_ptr<S> scope)
      : original(std::move(original)), scope(std::move(scope)) {}

  base::Result<std::string> MarshalJSON() const { return marshalJSON(base::reflect::Ref::Of(original)); }
  // What the JSON encoder writes in the view's place: the record.
  base::reflect::Ref MarshalJSONValue() const { return base::reflect::Ref::Of(original); }
  base::Error UnmarshalJSON(std::string_view data) { return unmarshalJSON(base::reflect::Ref::Of(original), data); }
  // The record's own element, whatever name the caller proposes.
  base::Error MarshalXML(base::xml::Encoder& e, const base::xml::StartElement&) const {
    return marshalXML(base::reflect::Ref::Of(original), e);
  }
  base::Error UnmarshalXML(base::xml::Decoder& d, const base::xml::StartElement& start) {
    return unmarshalXML(base::reflect::Ref::Of(original), d, start);
  }
  // The record itself, for the property-list encoder to write in the view's
  // place.
  base::Result<base::reflect::Any> MarshalPlist() const { return base::reflect::Any(original); }
  base::Error UnmarshalPlist(const common::plist::DecodeFunc& decode) {
    return unmarshalPlist(base::reflect::Ref::Of(original), decode);
  }

  std::shared_ptr<I> original;
  std::shared_ptr<S> scope;
};

// A record view: its link state, the record and the scope. The link
// represents the record from the start.
template <class I, class S = apiScope>
class recordView : public rtlink::Linker,
                   public rtlink::Stringer,
                   public viewOf<I, S>,
                   public std::enable_shared_from_this<recordView<I, S>> {
 public:
  recordView() = default;
  recordView(std::shared_ptr<I> original, std::shared_ptr<S> scope) : viewOf<I, S>(std::move(original), std::move(scope)) {
    SetLinkRepresents(this->original);
  }
  recordView(const recordView&) = default;
};

// The link half of a kind view: the union view it was made from, whose link
// state it shares (it has none of its own).
template <class U>
class kindOf : public virtual rtlink::Linkable {
 public:
  kindOf() = default;
  explicit kindOf(std::shared_ptr<U> view) : unionView(std::move(view)) {}

  std::string LinkOrigin() const override { return unionView->LinkOrigin(); }
  rtlink::ParametersPtr LinkParameters() const override { return unionView->LinkParameters(); }
  std::string LinkPrefix() const override { return unionView->LinkPrefix(); }
  void SetLink(std::string origin, std::string prefix, const rtlink::Parameters* params) override {
    unionView->SetLink(std::move(origin), std::move(prefix), params);
  }
  void CopyLink(const rtlink::Linkable& other) { unionView->CopyLink(other); }
  void LinkSetContributes(std::string_view name, std::string value, rtlink::Role role) {
    unionView->LinkSetContributes(name, std::move(value), role);
  }
  void LinkSetParameter(std::string_view name, std::string value, rtlink::Role role) {
    unionView->LinkSetParameter(name, std::move(value), role);
  }
  template <class T>
  void SetLinkRepresents(std::shared_ptr<T> value) {
    unionView->SetLinkRepresents(std::move(value));
  }

  std::shared_ptr<U> unionView;
};

// The context of the view's calls: the scope's.
inline const base::Context& contextOf(const apiScope& scope) { return scope.scope->Context(); }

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

// A collection as a scoped collection of the call, not linked: closed with
// the scope, its annotator found under key (looked up also when there is no
// collection; viewType names the asking view in the log line of a failed
// look-up), its items passed through item (none: handed out as they are).
Got<rt::ScopedIteratorPtr> scopedList(std::string_view viewType, const apiScope& scope, Got<Collection> got,
                                      std::string_view key, rt::IndirectValue item);

// A list as a scoped collection of the call (scopedList); a list of records
// (linked) is linked from parent as name/field.
Got<rt::ScopedIteratorPtr> listView(const rtlink::Linkable& parent, std::string_view viewType, const apiScope& scope,
                                    Got<Collection> got, std::string_view key, rt::IndirectValue item, bool linked,
                                    std::string_view name, std::string_view field);

// The error of an item that is not a record of the list's interface.
base::Error mustImplement(std::string_view iface, const rt::Element& item);

// The item function of the record view V over interface I: each item
// becomes a view of the scope, unlinked (the collection links it).
template <class V, class I>
rt::IndirectValue itemView(APIScopePtr scope, std::string_view iface) {
  return [scope = std::move(scope), iface](const rt::Element& e) -> base::Result<rt::Element> {
    std::shared_ptr<I> item = e.Cast<I>();
    if (!item) return std::unexpected(mustImplement(iface, e));
    return rt::Element(std::make_shared<V>(std::move(item), scope));
  };
}

// What a down-cast of a union view that no std::shared_ptr holds gives: its
// kind view shares its link state and must keep it alive.
base::Error notShared(std::string_view view);

// The error of a down-cast whose kind value does not offer the kind's
// interface iface; record is the dynamic type of the union view's record.
base::Error kindMustImplement(std::string_view iface, const std::type_info& record);

// What a down-cast of union view U finds before its kind's own part: the
// view's own std::shared_ptr when the record is of kind code and one holds
// the view, else nothing, with the kind's error or notShared in outcome. One
// per union, whichever kind is asked for.
template <class U, class E>
std::shared_ptr<U> downcastSelf(U& view, const Got<E>& type, int64_t code, base::Error& outcome) {
  if (type.err) {
    outcome = type.err;
    return nullptr;
  }
  if (!type.value || type.value->code != code) return nullptr;
  auto self = std::static_pointer_cast<U>(view.weak_from_this().lock());
  if (!self) outcome = notShared(typeNameOf(view));
  return self;
}

// A down-cast of union view U to kind view KV over kind interface K, given
// the record's kind, the view's reader of its record's kind value and the
// kind view's constructor function (newKV): nothing for another kind (or a
// failing kind, with its error); the kind value must offer K, and the union
// view must be held by a std::shared_ptr (notShared otherwise). A new kind
// view per call, whose constructor makes the union view represent the kind
// value; the union view's link is left as it is. The kind value is read
// only once the kind and the view's pointer are known.
template <class U, class E, class I, class KV, class K, class S>
Got<std::shared_ptr<KV>> downcast(U& view, const Got<E>& type, int64_t code, std::string_view iface,
                                  std::shared_ptr<I> (U::*kindValue)() const,
                                  std::shared_ptr<KV> (*make)(std::shared_ptr<U>, std::shared_ptr<K>,
                                                              std::shared_ptr<S>)) {
  base::Error outcome;
  std::shared_ptr<U> self = downcastSelf(view, type, code, outcome);
  if (!self) return {std::nullopt, std::move(outcome)};
  auto value = base::DynamicPointerCast<K>((view.*kindValue)());
  if (!value) return {std::nullopt, kindMustImplement(iface, typeid(*view.original))};
  return {make(std::move(self), std::move(value), view.scope), {}};
}

// 404 "unknown field: %q".
base::Error unknownField(std::string_view word);

// What a part's getter gave, as the link walk takes it: the getter's error
// wins, a present part is given, nothing else.
template <class P>
base::Result<rtlink::LinkablePtr> distilled(Got<P> got) {
  if (got.err) return std::unexpected(std::move(got.err));
  if (!got.value || !*got.value) return rtlink::LinkablePtr();
  return rtlink::LinkablePtr(std::move(*got.value));
}

}  // namespace detail

}  // namespace specification
