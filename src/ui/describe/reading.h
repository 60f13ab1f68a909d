// Reading the records behind the schedule model's scoped views.
//
// A scoped view hands out its nested records as views and its lists as
// scoped collections, each linked below it, for clients that follow links.
// A description or a picture path only needs the values: it reads the
// view's record in the view's scope the way the view itself reads it, and
// makes neither the views nor their links:
//
//   auto actions = QK_TRY(records::Open(scope, event->original->Actions(scope.Context())));
//   QK_RETURN_IF_ERROR(records::EachRecord<specification::Action>(scope, actions, "Action", "action", fn));
//
// What a reader sees is what it would see through the views: a list is read
// in the scope's context and left to the scope to close; a read fails as
// the view's scoped collection fails (a cancelled context, an item that is
// no record of the list's interface, a scope without the annotations its
// items answer), and such a failure is handed on joined with "unexpected
// type", as a typed walk over the scoped collection hands it on.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/cast.h"
#include "base/error.h"
#include "base/format.h"
#include "base/reflect/reflect.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/scope.h"
#include "common/specification/runtime/core/scoped_list.h"
#include "specification/getter.h"
#include "specification/interfaces.h"

namespace ui::describe::records {

// A nested record as its view's getter reads it: the getter's error first,
// then null for an absent record or one that says it is nil.
template <class I>
base::Result<std::shared_ptr<I>> Nested(::specification::Got<std::shared_ptr<I>> got) {
  if (got.err) return std::unexpected(std::move(got.err));
  if (!got.value || ::specification::IsNil(*got.value)) return std::shared_ptr<I>();
  return std::move(*got.value);
}

// The kind record K of a union record whose kind reported K, as the view's
// down-cast finds it: "must implement <iface>: <record type>" when the
// record's kind value is no K.
template <class K, class R>
base::Result<std::shared_ptr<K>> Kind(const R& record, const std::shared_ptr<R>& kind, std::string_view iface) {
  if (auto k = base::DynamicPointerCast<K>(kind)) return k;
  return std::unexpected(base::Errorf("must implement %s: %s", iface, base::reflect::DynamicTypeName(typeid(record))));
}
template <class K, class R>
base::Result<std::shared_ptr<K>> Kind(const R& record, std::string_view iface) {
  return Kind<K>(record, record.Type_(), iface);
}

// The list a getter gave: left to the scope to close (also when the getter
// failed), then the getter's error; null for no list.
inline base::Result<::specification::Collection> Open(common::specification::runtime::Scope& scope,
                                                      ::specification::Got<::specification::Collection> got) {
  ::specification::Collection list = got.value ? std::move(*got.value) : nullptr;
  scope.DeferClose(list);
  if (got.err) return std::unexpected(std::move(got.err));
  return list;
}

namespace detail {

namespace rt = common::specification::runtime;

// Reads the list to its end in the scope's context: take(element) for each
// element (a failure it gives is a read's), fn(value) with what take made.
// ErrStopWalk from fn ends the walk with no error.
template <class Take, class F>
base::Error walk(rt::Scope& scope, rt::Iterator& list, Take&& take, F&& fn) {
  const base::Context& ctx = scope.Context();
  for (;;) {
    base::Error failed = ctx.Err();
    base::Result<rt::Element> e = failed ? base::Result<rt::Element>(std::unexpected(failed)) : list.Next(ctx);
    if (!e) return base::Join({e.error(), rt::ErrUnexpectedType});
    if (e->IsNil()) return {};
    auto v = take(*e);
    if (!v) return base::Join({v.error(), rt::ErrUnexpectedType});
    if (!*v) return base::Join({base::Error(), rt::ErrUnexpectedType});
    if (base::Error err = fn(std::move(**v))) return err == rt::ErrStopWalk ? base::Error() : err;
  }
}

}  // namespace detail

// Calls fn(T) for each value of a list of plain values (days, texts) until
// fn fails; ErrStopWalk from fn ends it with no error. No list calls
// nothing. A value that is no T fails with "unexpected type".
template <class T, class F>
base::Error EachValue(common::specification::runtime::Scope& scope, const ::specification::Collection& list, F&& fn) {
  if (!list) return {};
  return detail::walk(
      scope, *list,
      [](const common::specification::runtime::Element& e) -> base::Result<std::optional<T>> {
        return e.template To<T>();
      },
      fn);
}

// Calls fn(std::shared_ptr<I>) for each record of a list of records of
// interface I (named iface in messages) whose views answer their
// annotations under annotationKey, until fn fails; ErrStopWalk from fn ends
// it with no error. No list calls nothing.
template <class I, class F>
base::Error EachRecord(common::specification::runtime::Scope& scope, const ::specification::Collection& list,
                       std::string_view iface, std::string_view annotationKey, F&& fn) {
  namespace rt = common::specification::runtime;
  if (!list) return {};
  // Every item's view asks the same scope under the same key: asked once,
  // when the first item is read.
  bool annotated = false;
  return detail::walk(
      scope, *list,
      [&](const rt::Element& e) -> base::Result<std::optional<std::shared_ptr<I>>> {
        std::shared_ptr<I> record = e.Cast<I>();
        if (!record) return std::unexpected(rt::MustImplement(iface, e));
        if (!annotated) {
          if (base::Error err = rt::ScopeAnnotations(&scope, annotationKey).err) {
            return std::unexpected(base::Errorf("impression: %w", err));
          }
          annotated = true;
        }
        return std::optional<std::shared_ptr<I>>(std::move(record));
      },
      fn);
}

// Whether a list of records of interface I holds any, as the view's scoped
// collection answers it (its first item read ahead): a failure is wrapped
// as "peek: %w".
template <class I>
base::Result<bool> AnyRecord(common::specification::runtime::Scope& scope, const ::specification::Collection& list,
                             std::string_view iface) {
  namespace rt = common::specification::runtime;
  if (!list) return false;
  base::Result<rt::Element> e = list->Next(scope.Context());
  if (!e) return std::unexpected(base::Errorf("peek: %w", e.error()));
  if (e->IsNil()) return false;
  if (!e->Cast<I>()) return std::unexpected(base::Errorf("peek: %w", rt::MustImplement(iface, *e)));
  return true;
}

}  // namespace ui::describe::records
