// Reading the schedule records for the descriptions: every getter's error
// ends a description, unset values read as their zero.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/scope.h"
#include "common/specification/runtime/core/scoped_iterator.h"
#include "specification/getter.h"
#include "specification/interfaces.h"
#include "ui/describe/describe.h"

namespace ui::describe::detail {

// The getter's value (the zero value when unset), or its error.
template <class T>
base::Result<T> need(::specification::Got<T> got) {
  if (got.err) return std::unexpected(got.err);
  return got.value ? std::move(*got.value) : T{};
}

// Calls fn(T) for each element of a scoped collection, read in one go,
// until fn fails; common::specification::runtime::ErrStopWalk from fn ends
// the walk without error. No collection calls nothing. An element that is
// no T fails with "unexpected type", and a failing read with its error
// joined with "unexpected type", as a typed walk over a plain collection
// does.
template <class T, class F>
base::Error eachOf(const common::specification::runtime::ScopedIteratorPtr& list, F&& fn) {
  namespace rt = common::specification::runtime;
  if (!list) return {};
  bool fromElement = false;  // the error came from an element, not from reading
  base::Error err = list->Walk([&](const rt::Element& e) -> base::Error {
    std::optional<T> v = e.template To<T>();
    base::Error failed = v ? fn(std::move(*v)) : base::Join({base::Error(), rt::ErrUnexpectedType});
    fromElement = static_cast<bool>(failed);
    return failed;
  });
  if (err && !fromElement) return base::Join({err, rt::ErrUnexpectedType});
  return err;
}

inline base::Duration Seconds(int64_t s) { return base::Duration(std::chrono::seconds(s)); }

// The descriptions of the records behind the views, read in the views'
// scope (reading.h).

// An action of the kind given (its Type).
base::Result<Described> action(common::specification::runtime::Scope& scope, const ::specification::Action& action,
                               ::specification::ActionType kind);
// A trigger of the kind given (its Type), with its kind record (its Type_).
base::Result<Described> trigger(common::specification::runtime::Scope& scope, const ::specification::Trigger& trigger,
                                ::specification::TriggerType kind, const std::shared_ptr<::specification::Trigger>& kindRecord);
// The phrase of a set of days, sorted in place.
std::string days(std::span<::specification::Day> values);

}  // namespace ui::describe::detail
