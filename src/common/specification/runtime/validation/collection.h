// Validation of list fields.
//
// A generated validator checks a list field in one call: every element with
// the element's own validator (its report filed under "[index]"), the number
// of elements against inclusive limits (-1: none), and, when asked, that no
// element repeats. Records are compared by their JSON encoding, plain values
// (integers, enumerations, texts) by value:
//
//   auto r = QK_TRY(ValidateInterfaceIterator<specification::Action>(
//       ctx, actions.get(), -1, -1, false,
//       [&](const std::shared_ptr<specification::Action>& a) { return validateAction(ctx, *a); }));
//   if (r) reports.push_back(EmbedReports("actions", {r}));       // actions[2].level
//
//   auto d = QK_TRY(ValidateComparableIterator<specification::Day>(ctx, days.get(), 1, 7, true, AcceptAll<specification::Day>));
//
// Failures of elements, counts and repetitions are reports, all collected in
// one call; an error (of the element validator, of the collection, of the
// JSON encoding, or an element of another type) ends the validation with no
// report. The collection must be restorable, and its reading position is the
// same afterwards: a validation never consumes the list that the record
// still hands out.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/validation/constraint.h"
#include "common/specification/runtime/validation/report.h"

namespace common::specification::runtime::validation {

// "iterator must be restorable": the collection can not be read without
// being consumed.
extern const base::Error ErrIteratorNotRestorable;
// "unexpected type": an element is not of the list's element type. Not the
// collections' error of the same text (runtime::ErrUnexpectedType).
extern const base::Error ErrUnexpectedType;

// Validates one element: a report, none, or an error that ends the
// validation.
template <class T>
using ElementValidator = std::function<base::Result<ReportPtr>(const T&)>;

// The element validator of plain values: every value passes.
template <class T>
base::Result<ReportPtr> AcceptAll(const T&) {
  return ReportPtr();
}

// The walk both entry points share. visit gets each element as it is and as
// a T (null pointers are no T).
template <class T>
base::Result<ReportPtr> validateIterator(const base::Context& ctx, Iterator* it, int64_t minimum, int64_t maximum,
                                         const std::function<base::Result<ReportPtr>(const Element&, const T&)>& visit) {
  if (it == nullptr) {
    if (minimum > 0) return NewReport("", NewMinimumConstraintError(kItemsKind, 0, minimum));
    return ReportPtr();
  }
  auto* restorable = dynamic_cast<IteratorRestore*>(it);
  if (restorable == nullptr) return std::unexpected(ErrIteratorNotRestorable);

  std::vector<ReportPtr> reports;
  int64_t count = 0;
  base::Error err = restorable->RestoreAfter(ctx, [&](Iterator& elements) -> base::Error {
    count = 0;
    auto step = [&](const Element& e) -> base::Error {
      ++count;
      std::optional<T> v = e.To<T>();
      if constexpr (base::reflect::IsSharedPtr<T>::value) {
        if (v && !*v) v.reset();
      }
      if (!v) return ErrUnexpectedType;
      ReportPtr r = QK_TRY(visit(e, *v));
      if (r) reports.push_back(EmbedIndexedReports(count - 1, {std::move(r)}));
      return {};
    };
    if (base::Error walkErr = WalkIterator<Element>(ctx, elements, step)) return walkErr;
    if (minimum != -1 && count < minimum) {
      reports.push_back(NewReport("", NewMinimumConstraintError(kItemsKind, count, minimum)));
    }
    if (maximum != -1 && count > maximum) {
      reports.push_back(NewReport("", NewMaximumConstraintError(kItemsKind, count, maximum)));
    }
    return {};
  });
  if (err) return std::unexpected(err);
  return JoinReports(std::move(reports));
}

namespace detail {

// The shared ending of both entry points: the walk's report, then one
// repetition report when a repetition was found.
base::Result<ReportPtr> finishList(base::Result<ReportPtr> walked, bool unique, bool repeated);

// The identity of a record element: validateHash of the element as it is
// held; fails for a value that reflection does not describe.
base::Result<std::string> recordIdentity(const Element& e);

// The seen identities of plain values: ordered when they can be, else a
// list compared by equality.
template <class T>
class seenSet {
 public:
  // Whether v was seen before; adds it when not.
  bool Repeated(const T& v) {
    if constexpr (std::totally_ordered<T>) {
      return !seen_.insert(v).second;
    } else {
      for (const T& s : seen_) {
        if (s == v) return true;
      }
      seen_.push_back(v);
      return false;
    }
  }

 private:
  std::conditional_t<std::totally_ordered<T>, std::set<T>, std::vector<T>> seen_;
};

}  // namespace detail

// Validates a list of records that are I (the element record interface),
// repetitions found by identical JSON encodings.
template <class I>
base::Result<ReportPtr> ValidateInterfaceIterator(const base::Context& ctx, Iterator* it, int64_t minimum,
                                                  int64_t maximum, bool unique,
                                                  const ElementValidator<std::shared_ptr<I>>& validate) {
  bool repeated = false;
  std::set<std::string> seen;
  auto walked = validateIterator<std::shared_ptr<I>>(
      ctx, it, minimum, maximum,
      [&](const Element& e, const std::shared_ptr<I>& v) -> base::Result<ReportPtr> {
        ReportPtr r = QK_TRY(validate(v));
        if (unique && !repeated) {
          std::string id = QK_TRY(detail::recordIdentity(e));
          repeated = !seen.insert(std::move(id)).second;
        }
        return JoinReports({std::move(r)});
      });
  return detail::finishList(std::move(walked), unique, repeated);
}

// Validates a list of plain values of exactly the type T, repetitions found
// by equality (texts byte for byte).
template <class T>
base::Result<ReportPtr> ValidateComparableIterator(const base::Context& ctx, Iterator* it, int64_t minimum,
                                                   int64_t maximum, bool unique, const ElementValidator<T>& validate) {
  bool repeated = false;
  detail::seenSet<T> seen;
  auto walked = validateIterator<T>(ctx, it, minimum, maximum,
                                    [&](const Element&, const T& v) -> base::Result<ReportPtr> {
                                      ReportPtr r = QK_TRY(validate(v));
                                      if (unique && !repeated) repeated = seen.Repeated(v);
                                      return JoinReports({std::move(r)});
                                    });
  return detail::finishList(std::move(walked), unique, repeated);
}

}  // namespace common::specification::runtime::validation
