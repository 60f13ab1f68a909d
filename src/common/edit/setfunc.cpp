/*
 * Makes functions that compute a new value from the present one, for a set to store. Removing and
 * moving both describe the result as a list of old positions, which one helper copies into a fresh
 * value, leaving the present list unchanged. Positions are captured early but checked only when
 * the function runs, against the list's length at that time.
 */
#include "common/edit/setfunc.h"

#include <utility>
#include <vector>

namespace common::edit {

using base::reflect::Any;
using base::reflect::Kind;
using base::reflect::Ref;

namespace {

bool IsOptionalOrPointer(Kind k) { return k == Kind::kOptional || k == Kind::kPointer; }

// The list v is or refers to.
base::Result<Ref> ListOf(Ref v) {
  if (!v.IsValid()) return std::unexpected(ErrUnsupportedType);
  if (IsOptionalOrPointer(v.GetKind())) {
    // A null reference is refused, not taken for an empty list.
    if (v.IsNil()) return std::unexpected(ErrUnsupportedType);
    v = v.Elem();
  }
  if (v.GetKind() != Kind::kList && v.GetKind() != Kind::kBytes) return std::unexpected(ErrUnsupportedType);
  return v;
}

// A new value of present's type (a new reference for a reference) holding
// the list of the items of list at the positions in order.
Any Rebuild(Ref present, Ref list, const std::vector<size_t>& order) {
  Any out = Any::Zero(present.GetType());
  Ref dst = IsOptionalOrPointer(present.GetKind()) ? out.GetRef().Emplace() : out.GetRef();
  dst.Resize(order.size());
  const base::reflect::Type* elem = list.GetType()->elem;
  // The order may be shorter than the list: {0, 2} over a, b, c gives a, c.
  for (size_t i = 0; i < order.size(); ++i) elem->copy(dst.Index(i).Ptr(), list.Index(order[i]).Ptr());
  return out;
}

bool Inside(int64_t i, size_t n) { return i >= 0 && static_cast<uint64_t>(i) < n; }

}  // namespace

SetFunc RemoveIndexFunc(int64_t i) {
  return [i](const base::Context&, Ref present) -> base::Result<Any> {
    Ref list = QK_TRY(ListOf(present));
    size_t n = list.Len();
    // Must precede n - 1 below, which would wrap for an empty list.
    if (!Inside(i, n)) return std::unexpected(ErrOutOfRange);
    std::vector<size_t> order;
    order.reserve(n - 1);
    for (size_t j = 0; j < n; ++j)
      if (j != static_cast<size_t>(i)) order.push_back(j);
    return Rebuild(present, list, order);
  };
}

SetFunc MoveIndexFunc(int64_t from, int64_t to) {
  return [from, to](const base::Context&, Ref present) -> base::Result<Any> {
    if (from == to) return Any::Copy(present);
    Ref list = QK_TRY(ListOf(present));
    size_t n = list.Len();
    if (!Inside(from, n) || !Inside(to, n)) return std::unexpected(ErrOutOfRange);
    std::vector<size_t> order;
    order.reserve(n);
    for (size_t j = 0; j < n; ++j)
      if (j != static_cast<size_t>(from)) order.push_back(j);
    // The target counts in the finished list: moving 0 to 2 in a, b, c, d turns {1, 2, 3} into {1,
    // 2, 0, 3}, giving b, c, a, d. Being below n, it is at most the end of order.
    order.insert(order.begin() + to, static_cast<size_t>(from));
    return Rebuild(present, list, order);
  };
}

SetFunc NewFunc() {
  return [](const base::Context&, Ref present) -> base::Result<Any> {
    if (!present.IsValid()) return std::unexpected(ErrInvalidValue);
    if (!IsOptionalOrPointer(present.GetKind())) return std::unexpected(ErrNotPointer);
    Any out = Any::Zero(present.GetType());
    // Made even when present already holds a value, which is not carried over.
    out.GetRef().Emplace();
    return out;
  };
}

}  // namespace common::edit
