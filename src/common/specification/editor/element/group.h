// Group paths: the dotted paths (event.actions[1].process) of the divisions
// that elements come from, and the pass that tells every element of a list
// which groups it starts, continues, ends, or starts and ends alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace common::specification::editor::element {

// The place of an element within one group.
struct GroupRole {
  enum : int { kNone = 0, kStarts = 1, kExtends = 2, kEnds = 3, kAll = 4 };
  int value = kNone;
  constexpr GroupRole(int v = kNone) : value(v) {}  // NOLINT: GroupRole::kAll reads as a value
  friend constexpr bool operator==(GroupRole a, GroupRole b) { return a.value == b.value; }
  // "none", "starts", "extends", "ends", "all"; "" for any other value.
  std::string String() const;
};

// One group membership of one element.
struct GroupState {
  std::string Group;
  GroupRole Role;
  bool operator==(const GroupState&) const = default;
  // "event.actions (extends)".
  std::string String() const;
};

// A group path cut at its dots: names with index -1, and each bracketed
// position as its own part ("[07]", as written) with its number.
struct SplitGroup {
  std::vector<std::string> parts;
  std::vector<int64_t> indexes;
};

// event.actions[2].type gives event, actions, [2], type with -1, -1, 2, -1.
// The empty path gives nothing; an index that is not a whole number fails
// with the number parser's error.
base::Result<SplitGroup> splitGroup(std::string_view path);

// Every group name of a split path: a name extends each entry, a position
// triples it into the entry with "[]", with "[even]" or "[odd]", and with
// the position itself: event.actions[].type, event.actions[even].type,
// event.actions[2].type.
std::vector<std::string> joinGroup(const std::vector<std::string>& parts, const std::vector<int64_t>& indexes);

// The groups that the next path starts, the ones both paths continue and
// the previous path's groups that end, each in the order found.
struct GroupChange {
  std::vector<std::string> starting;
  std::vector<std::string> continuing;
  std::vector<std::string> ending;
  bool operator==(const GroupChange&) const = default;
};

// Compares the group paths of two consecutive elements, part by part.
base::Result<GroupChange> Grouping(std::string_view previous, std::string_view next);

// The grouping pass over count items: path(i) gives item i's group path,
// apply(i, states) receives item i's group states once the next path has
// been seen, in order. A failing path function or Grouping ends the pass
// with "%d: %w" (the position); a failing apply ends it with its error.
base::Error Group(size_t count, const std::function<base::Result<std::string>(size_t)>& path,
                  const std::function<base::Error(size_t, std::vector<GroupState>)>& apply);

// Group over a list of items.
template <class T, class PathFn, class ApplyFn>
base::Error Group(std::vector<T>& items, PathFn path, ApplyFn apply) {
  return Group(
      items.size(), [&](size_t i) -> base::Result<std::string> { return path(items[i]); },
      [&](size_t i, std::vector<GroupState> states) { return apply(items[i], std::move(states)); });
}

}  // namespace common::specification::editor::element
