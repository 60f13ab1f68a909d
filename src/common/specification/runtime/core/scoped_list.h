// The lists that model operations and views hand out for one call.
//
// A generated operation or view that gets a collection from its record or
// implementation hands it on as a scoped collection of the call:
//
//   ListResult out = ScopedList("*specification.ScopedImpotentEventStoreAPI", *scope, events, err,
//                               "eventstoreevents", ItemView<ScopedEvent, Event>(apiScope, "Event"));
//   if (out.list) out.list->SetLink("eventstore.events", "", nullptr);
//
// The collection is closed when the call's scope ends, and every item
// passes through the item function, so that an item of the wrong kind fails
// (501) at its turn and the items before it are still delivered.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json/json.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/scope.h"
#include "common/specification/runtime/core/scoped_iterator.h"

namespace common::specification::runtime {

// The name of an element's type for messages ("%T"): an interface value
// names the record it holds.
std::string ElementTypeName(const Element& e);

// 501 "must implement <iface>: %T": an item that is not a record of the
// list's interface.
base::Error MustImplement(std::string_view iface, const Element& item);

// What the scope's annotator finds under key; ErrScopeMissingAnnotations
// when the scope (or its annotator) is missing.
annotation::Annotated::AnnotationsResult ScopeAnnotations(const Scope* scope, std::string_view key);

// The annotator of a list handed out in the scope: the scope's annotator's
// answer for key; when the look-up fails, "%T: %s" (viewType, the error) on
// the scope's line logger and the scope's own annotator. Null when the
// scope has none.
annotation::AnnotatorPtr ListAnnotator(const Scope& scope, std::string_view viewType, std::string_view key);

// A list and the error that came with it.
struct ListResult {
  ScopedIteratorPtr list;
  base::Error err;
};

// The collection as a scoped collection of the call, not linked: closed
// with the scope when it can be closed, its annotator chosen by
// ListAnnotator (also when there is no collection), its items passed
// through item (none: handed out as they are). No collection gives no list
// and err.
ListResult ScopedList(std::string_view viewType, Scope& scope, std::shared_ptr<Iterator> collection, base::Error err,
                      std::string_view key, IndirectValue item);

namespace detail {

// The item function that ItemView makes. A collection that only writes its
// items as JSON asks it for what each view would write, the record, and
// makes the views only of the items it keeps (the last two).
class viewItems {
 public:
  virtual ~viewItems() = default;
  // The item's view, or MustImplement.
  virtual base::Result<Element> View(const Element& e) const = 0;
  // The record the item's view would hold and write in its place (an
  // element holding the shared pointer to the interface), or the error
  // View would give.
  virtual base::Result<Element> Record(const Element& e) const = 0;
  // Whether the view writes itself as the record (a JSON value hook).
  virtual bool WritesRecord() const = 0;
};

struct itemFunction {
  std::shared_ptr<const viewItems> items;
  base::Result<Element> operator()(const Element& e) const { return items->View(e); }
};

template <class V, class I, class S>
class viewItemsOf final : public viewItems {
 public:
  viewItemsOf(std::shared_ptr<S> scope, std::string_view iface) : scope_(std::move(scope)), iface_(iface) {}
  base::Result<Element> View(const Element& e) const override {
    std::shared_ptr<I> item = e.Cast<I>();
    if (!item) return std::unexpected(MustImplement(iface_, e));
    return Element(std::make_shared<V>(std::move(item), scope_));
  }
  base::Result<Element> Record(const Element& e) const override {
    std::shared_ptr<I> item = e.Cast<I>();
    if (!item) return std::unexpected(MustImplement(iface_, e));
    return Element(std::move(item));
  }
  bool WritesRecord() const override { return base::json::detail::MarshalsJSONValue<V>; }

 private:
  std::shared_ptr<S> scope_;
  std::string_view iface_;
};

}  // namespace detail

// The item function of a view V over the record interface I: each item
// becomes a new V of the call (made from the item and scope), or fails with
// MustImplement. V writes its record as JSON in its place (through its
// JSON value hook) and its annotations depend on the call's scope alone, as
// the generated views' do: a collection that only writes the items writes
// their records and asks one view for the annotations of all.
template <class V, class I, class S>
IndirectValue ItemView(std::shared_ptr<S> scope, std::string_view iface) {
  return detail::itemFunction{std::make_shared<const detail::viewItemsOf<V, I, S>>(std::move(scope), iface)};
}

}  // namespace common::specification::runtime
