// One editor window's block choices per document path: the blocks the user
// chose not to see ("Show More"), and two records that every matching
// rewrites: the block each path showed last time (continuity) and the
// candidates of each path that has exclusions (last match).
//
//   Exclusions x = Exclusions::New();
//   QK_RETURN_IF_ERROR(x.Exclude("event.actions[0]", "event-actions-type-warn_ex_opt"));
//   editor.ElementsFor(ctx, event, x, ...);   // the full block shows now
//   QK_RETURN_IF_ERROR(x.Include("event.actions[0]"));   // back to the compact one
//
// Each dictionary may be absent; reading an absent one is reading an empty
// one. Only Include tells an absent continuity record from an empty one: a
// matching leaves it present, Include, Exclude and Remove make it absent.
// The JSON form leaves an absent dictionary out and writes a present one,
// even empty, so a reloaded record keeps that difference.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace common::specification::editor {

// "include stack is empty": Include found nothing to take back.
extern const base::Error ErrIncludeStackEmpty;
// "exclude duplicated": the block is already excluded for the path.
extern const base::Error ErrExcludeDuplicated;

using blockLists = std::map<std::string, std::vector<std::string>, std::less<>>;
using blockChoices = std::map<std::string, std::string, std::less<>>;

struct Exclusions {
  // Path to the blocks the user excluded there, oldest first.
  std::optional<blockLists> ForPath;
  // Path (one with a ForPath entry) to every block that claimed it at the
  // last matching, in rank order.
  std::optional<blockLists> LastMatch;
  // Path to the block shown for it at the last matching.
  std::optional<blockChoices> Continuity;

  // A record with three empty dictionaries, as a new window starts.
  static Exclusions New();

  // A copy with dictionaries of its own (a value copy; kept for callers
  // that say what they mean).
  Exclusions Clone() const { return *this; }
  // Takes back the latest exclusion for path of a block that was still a
  // candidate at the last matching, with every later one; without such an
  // exclusion it only drops the continuity record, and without that it
  // fails with "include stack is empty" and changes nothing.
  base::Error Include(std::string_view path);
  // Drops the continuity record, then appends id to path's exclusions, or
  // fails with "exclude duplicated" when it is there already.
  base::Error Exclude(std::string_view path, std::string_view id);
  bool IsExcluded(std::string_view path, std::string_view id) const;
  // Drops the exclusions of every path that begins with prefix (plain
  // text: event.actions[1] covers event.actions[1].context[0]), and the
  // continuity record when it dropped any.
  void Remove(std::string_view prefix);
  // Keeps of lastMatch only the paths that have a ForPath entry (even an
  // empty one) and stores it.
  void Matched(blockLists lastMatch);
  void Selected(blockChoices continuity) { Continuity = std::move(continuity); }
  bool IsPreferred(std::string_view path, std::string_view id) const;
};
QK_RECORD(Exclusions, QK_FIELD(ForPath, "json:\"forPath,omitempty\""),
          QK_FIELD(LastMatch, "json:\"lastMatch,omitempty\""),
          QK_FIELD(Continuity, "json:\"continuity,omitempty\""))

}  // namespace common::specification::editor
