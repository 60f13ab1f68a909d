// How one field of an in-memory record is written into a flatten tree, by
// the field's shape. The records' Flatten_ bodies (generated from the
// schema) call these with the stored member itself: presence is all they
// look at, so flattening never runs a getter (getters log, call hooks and
// settle values of several types) and never changes the record.
//
// Every field node gets "weight" (the field's position among all of its
// record's fields); a set list also gets "length", counting absent items,
// and one element node per item (an absent record item gets none, the
// others keep their indexes); a set nested record is walked under its node.
// The first error of a nested walk is returned at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "common/specification/runtime/flatten/flatten.h"
#include "specification/record.h"

namespace specification::inmemory::flat {

using ::common::specification::runtime::flatten::Flattener;
using ::common::specification::runtime::flatten::State;

inline constexpr State kOmitted = State::kOmitted;
inline constexpr State kOmittedWithDefault = State::kOmittedWithDefault;

namespace detail {

template <class T>
bool Present(const std::optional<T>& v) {
  return v.has_value();
}
template <class T>
bool Present(const std::shared_ptr<T>& v) {
  return v != nullptr;
}

inline std::vector<base::Attr> Weight(int64_t weight) { return {base::Attr("weight", base::LogValue::Int(weight))}; }

inline void Length(Flattener& f, std::string_view key, State state, size_t n) {
  f.Append(key, state, {base::Attr("length", base::LogValue::Int(static_cast<int64_t>(n)))});
}

// The items of a list of records, each present one under its own index.
template <class Items>
base::Error Walk(const base::Context& ctx, Flattener& f, std::string_view key, const Items& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == nullptr) continue;
    if (auto err = items[i]->Flatten_(ctx, f.WithinSlice(key, static_cast<int64_t>(i)))) return err;
  }
  return {};
}

}  // namespace detail

// A union's kind field: "weight", then "value", the text of the stored kind
// or, unset, of the default kind (state "omitted with default"). A code
// outside the enumeration has the empty text. Gives the kind whose fields
// follow.
template <class E>
int64_t Kind(Flattener& f, std::string_view key, const std::optional<E>& stored, E fallback, int64_t weight) {
  const E kind = stored.value_or(fallback);
  f.Append(key, stored ? State::kExists : State::kOmittedWithDefault,
           {base::Attr("weight", base::LogValue::Int(weight)), base::Attr("value", base::LogValue::String(kind.String()))});
  return kind.code;
}

// A field that always holds a value.
inline void Required(Flattener& f, std::string_view key, int64_t weight) {
  f.Append(key, State::kExists, detail::Weight(weight));
}

// An optional value (a value of several types included): by presence.
template <class M>
void Value(Flattener& f, std::string_view key, const M& member, State unset, int64_t weight) {
  f.Append(key, detail::Present(member) ? State::kExists : unset, detail::Weight(weight));
}

// An optional list of plain values: its items' nodes hold nothing.
template <class T>
void Values(Flattener& f, std::string_view key, const std::optional<std::vector<T>>& list, State unset,
            int64_t weight) {
  const State state = list ? State::kExists : unset;
  f.Append(key, state, detail::Weight(weight));
  if (!list) return;
  detail::Length(f, key, state, list->size());
  for (size_t i = 0; i < list->size(); ++i) f.WithinSlice(key, static_cast<int64_t>(i));
}

// A required list of plain values: by presence (a list never set is
// unset), with a "length" either way (0 without a list) and an empty node
// per item.
template <class T>
void PlainValues(Flattener& f, std::string_view key, const RequiredList<T>& list, State unset, int64_t weight) {
  const State state = list.IsNil() ? unset : State::kExists;
  f.Append(key, state, detail::Weight(weight));
  detail::Length(f, key, state, list.items.size());
  for (size_t i = 0; i < list.items.size(); ++i) f.WithinSlice(key, static_cast<int64_t>(i));
}

// An optional nested record.
template <class R>
base::Error Record(const base::Context& ctx, Flattener& f, std::string_view key, const std::shared_ptr<R>& record,
                   State unset, int64_t weight) {
  f.Append(key, record ? State::kExists : unset, detail::Weight(weight));
  if (!record) return {};
  return record->Flatten_(ctx, f.Within(key));
}

// An optional list of records.
template <class R>
base::Error Records(const base::Context& ctx, Flattener& f, std::string_view key,
                    const std::optional<std::vector<std::shared_ptr<R>>>& list, State unset, int64_t weight) {
  const State state = list ? State::kExists : unset;
  f.Append(key, state, detail::Weight(weight));
  if (!list) return {};
  detail::Length(f, key, state, list->size());
  return detail::Walk(ctx, f, key, *list);
}

// A list of records that every encoding writes, set or not: its node has a
// "length" either way (0 without a list).
template <class R>
base::Error PlainRecords(const base::Context& ctx, Flattener& f, std::string_view key,
                         const RequiredList<std::shared_ptr<R>>& list, State unset, int64_t weight) {
  const State state = list.IsNil() ? unset : State::kExists;
  f.Append(key, state, detail::Weight(weight));
  detail::Length(f, key, state, list.items.size());
  return detail::Walk(ctx, f, key, list.items);
}

}  // namespace specification::inmemory::flat
