// Reading the schedule records for the descriptions: every getter's error
// ends a description, unset values read as their zero.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/scoped_iterator.h"
#include "specification/getter.h"

namespace ui::describe::detail {

// The getter's value (the zero value when unset), or its error.
template <class T>
base::Result<T> need(::specification::Got<T> got) {
  if (got.err) return std::unexpected(got.err);
  return got.value ? std::move(*got.value) : T{};
}

// A kind view asked for by the kind its union reported: its error, or
// "unexpected type" when there is none.
template <class V>
base::Result<std::shared_ptr<V>> needView(::specification::Got<std::shared_ptr<V>> got) {
  if (got.err) return std::unexpected(got.err);
  if (!got.value || !*got.value) return std::unexpected(common::specification::runtime::ErrUnexpectedType);
  return std::move(*got.value);
}

// Calls fn(T) for each element of a collection until fn fails;
// common::specification::runtime::ErrStopWalk from fn ends the walk without
// error. An element that is no T fails with "unexpected type", joined with
// the collection's own error if it has one.
template <class T, class F>
base::Error eachIn(const base::Context& ctx, common::specification::runtime::Iterator& it, F&& fn) {
  namespace rt = common::specification::runtime;
  base::Error result;
  rt::All<T>(ctx, it)([&](T v, base::Error err) {
    if (!err) err = fn(std::move(v));
    if (!err) return true;
    if (err != rt::ErrStopWalk) result = std::move(err);
    return false;
  });
  return result;
}

// The same over a scoped collection; none for no collection.
template <class T, class F>
base::Error eachOf(const common::specification::runtime::ScopedIteratorPtr& list, F&& fn) {
  if (!list) return {};
  common::specification::runtime::iteratorWithScoped it(list);
  return eachIn<T>(base::Background(), it, std::forward<F>(fn));
}

inline base::Duration Seconds(int64_t s) { return base::Duration(std::chrono::seconds(s)); }

}  // namespace ui::describe::detail
