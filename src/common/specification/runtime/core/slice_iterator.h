// Collections over lists held in memory.
//
// A SliceIterator reads a std::vector of any element type in place, one
// element per Next; it can be put back with RestoreAfter and encodes the
// whole list (JSON, property list, XML) wherever it has got to:
//
//   auto it = QK_TRY(NewSliceIterator(record.triggers));   // borrowed: keep it alive, unchanged
//   auto owned = QK_TRY(NewSliceIterator(std::move(results)));
//   scope.DeferClose(it);
//
// A list given as an lvalue is read where it is; one given as an rvalue (or
// through a shared pointer) is kept by the collection. Anything that is not a
// list fails with "slice required, got %T" (after calling unlock).
//
// A StringsIterator is a plain collection over texts that callers fill in
// directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/reflect/reflect.h"
#include "base/xml/xml.h"
#include "common/plist/hooks.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/core/interfaces.h"
#include "common/specification/runtime/core/iterator.h"

namespace common::specification::runtime {

namespace detail {

// A list of any element type, read by index.
class listHandle {
 public:
  virtual ~listHandle() = default;
  virtual size_t Len() const = 0;
  // Element i as an element; none past the end.
  virtual Element At(size_t i) const = 0;
  // The list itself, for the codecs; invalid when reflection does not
  // describe it.
  virtual base::reflect::Ref Value() const = 0;
};

template <class T>
class listOf final : public listHandle {
 public:
  explicit listOf(std::shared_ptr<const std::vector<T>> list) : list_(std::move(list)) {}
  size_t Len() const override { return list_->size(); }
  Element At(size_t i) const override {
    // A list of objects is mostly read in order, and an element handed out
    // shares its object: its count, which make_shared keeps beside the
    // object, is written at once. A long list's objects are not in the
    // caches, so the object two elements on is asked for now and arrives
    // while the elements before it are handled.
    if constexpr (base::reflect::IsSharedPtr<T>::value) {
      if (i + 2 < list_->size()) __builtin_prefetch((*list_)[i + 2].get());
    }
    return i < list_->size() ? Element((*list_)[i]) : Element();
  }
  base::reflect::Ref Value() const override {
    if constexpr (reflectable<std::vector<T>>()) {
      return base::reflect::Ref(base::reflect::TypeOf<std::vector<T>>(), const_cast<std::vector<T>*>(list_.get()));
    } else {
      return {};
    }
  }

 private:
  std::shared_ptr<const std::vector<T>> list_;
};

template <class T>
struct isSharedVector : std::false_type {};
template <class T>
struct isSharedVector<std::shared_ptr<T>> : base::reflect::IsStdVector<std::remove_cv_t<T>> {};

}  // namespace detail

class SliceIterator final : public IteratorCloser, public IteratorRestore, public ExpandableDefaults {
 public:
  // An empty collection. Collections are made with NewSliceIterator.
  SliceIterator() = default;
  SliceIterator(std::shared_ptr<const detail::listHandle> slice, UnlockFunc unlock)
      : slice_(std::move(slice)), max_(slice_ ? static_cast<int64_t>(slice_->Len()) : 0), unlock_(std::move(unlock)) {}

  // The element at the position, which then moves on; none past the end. A
  // none in the list ends the collection there: every later call answers
  // none too. Never fails; the context is not consulted.
  base::Result<Element> Next(const base::Context& ctx) override;
  // Calls the unlock function, when there is one, and gives its error. The
  // function stays: the owner closes the collection once.
  base::Error Close() override;
  // The text forms of all elements, whatever the position, joined with ", ";
  // none is skipped, an element without a text form shows as "?".
  std::string String() const;
  // Expands the defaults of every element that has any, whatever the
  // position; gives the join of their errors in element order.
  base::Error ExpandDefaults_(const base::Context& ctx) override;
  // Runs fn on this collection, then puts the position back (also when fn
  // failed) and gives fn's error.
  base::Error RestoreAfter(const base::Context& ctx, const std::function<base::Error(Iterator&)>& fn) override;

  // The whole list, whatever the position: a JSON array; the list itself for
  // the property-list encoder (an array); one XML element per element, with
  // no element around them (start is not written).
  base::Result<std::string> MarshalJSON() const;
  base::Result<base::reflect::Any> MarshalPlist() const;
  base::Error MarshalXML(base::xml::Encoder& e, const base::xml::StartElement& start) const;

 private:
  base::Error unsupported() const;

  std::shared_ptr<const detail::listHandle> slice_;
  int64_t idx_ = 0;
  int64_t max_ = 0;
  UnlockFunc unlock_;
};
QK_RECORD(SliceIterator)

using SliceIteratorPtr = std::shared_ptr<SliceIterator>;

// A collection over list, read in place: the caller keeps the list alive and
// unchanged while the collection lives.
template <class T>
base::Result<SliceIteratorPtr> NewSliceIterator(const std::vector<T>& list, UnlockFunc unlock = nullptr) {
  auto borrowed = std::shared_ptr<const std::vector<T>>(std::shared_ptr<void>(), &list);
  return std::make_shared<SliceIterator>(std::make_shared<const detail::listOf<T>>(std::move(borrowed)),
                                         std::move(unlock));
}

// A collection that keeps list.
template <class T>
base::Result<SliceIteratorPtr> NewSliceIterator(std::vector<T>&& list, UnlockFunc unlock = nullptr) {
  auto owned = std::make_shared<const std::vector<T>>(std::move(list));
  return std::make_shared<SliceIterator>(std::make_shared<const detail::listOf<T>>(std::move(owned)),
                                         std::move(unlock));
}

// A collection that shares list; a null list is an empty one.
template <class L>
  requires detail::isSharedVector<L>::value
base::Result<SliceIteratorPtr> NewSliceIterator(const L& list, UnlockFunc unlock = nullptr) {
  using T = typename std::remove_cv_t<typename L::element_type>::value_type;
  std::shared_ptr<const std::vector<T>> shared =
      list ? std::shared_ptr<const std::vector<T>>(list) : std::make_shared<const std::vector<T>>();
  return std::make_shared<SliceIterator>(std::make_shared<const detail::listOf<T>>(std::move(shared)),
                                         std::move(unlock));
}

// Anything else is no list: calls unlock (its error is dropped) and fails
// with "slice required, got %T".
template <class V>
  requires(!base::reflect::IsStdVector<std::remove_cvref_t<V>>::value && !detail::isSharedVector<std::remove_cvref_t<V>>::value)
base::Result<SliceIteratorPtr> NewSliceIterator(const V& value, UnlockFunc unlock = nullptr) {
  (void)value;
  if (unlock) (void)unlock();
  return std::unexpected(base::Errorf("slice required, got %s", base::TypeNameOf<std::remove_cvref_t<V>>()));
}

// A collection over texts, filled in directly by its maker.
class StringsIterator final : public IteratorCloser {
 public:
  StringsIterator() = default;
  explicit StringsIterator(std::vector<std::string> strings) : Strings(std::move(strings)) {}

  // The next text (the empty text is an element too), or none at the end.
  // Never fails; the context is not consulted.
  base::Result<Element> Next(const base::Context& ctx) override;
  // Ends the collection: every later Next answers none. Never fails.
  base::Error Close() override;

  std::vector<std::string> Strings;

 private:
  int64_t idx_ = 0;
};

}  // namespace common::specification::runtime
