// The facades' lists as the API hands them out: a service's list wrapped as
// a collection without unlock function, which the request scope closes.
#pragma once

#include <utility>
#include <vector>

#include "base/error.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/frame/frame.h"

namespace api::detail {

// The collection that keeps list.
template <class T>
common::specification::runtime::frame::Collected Collect(std::vector<T>&& list) {
  auto it = common::specification::runtime::NewSliceIterator(std::move(list));
  if (!it) return {nullptr, it.error()};
  return {*it, {}};
}

// A service's answer: its error and no collection, or its list.
template <class T>
common::specification::runtime::frame::Collected Collect(base::Result<std::vector<T>>&& got) {
  if (!got) return {nullptr, got.error()};
  return Collect(std::move(*got));
}

}  // namespace api::detail
