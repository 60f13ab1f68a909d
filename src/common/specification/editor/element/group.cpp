/*
 * Cuts dotted paths into parts, expands each prefix of a path into its group names and compares
 * neighbouring paths to find which groups start, continue or end. Group drives the rest: it
 * collects the paths of all items first, then walks them in pairs through Grouping, which relies
 * on splitGroup and joinGroup. The states of an item wait in pending until the next path shows
 * which of them end there, so apply runs one step behind the walk.
 */
#include "common/specification/editor/element/group.h"

#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"

namespace common::specification::editor::element {

std::string GroupRole::String() const {
  switch (value) {
    case kNone: return "none";
    case kStarts: return "starts";
    case kExtends: return "extends";
    case kEnds: return "ends";
    case kAll: return "all";
    default: return "";
  }
}

std::string GroupState::String() const { return Group + " (" + Role.String() + ")"; }

base::Result<SplitGroup> splitGroup(std::string_view path) {
  SplitGroup out;
  if (path.empty()) return out;
  for (std::string_view segment : base::Split(path, ".")) {
    size_t open = segment.find('[');
    if (open == std::string_view::npos) {
      out.parts.emplace_back(segment);
      out.indexes.push_back(-1);
      continue;
    }
    std::string_view index = segment.substr(open + 1);
    if (index.ends_with(']')) index.remove_suffix(1);
    // A second bracket pair stays inside the index text, so a[1][2] leaves "1][2" here and fails,
    // as does the empty text of a[].
    int64_t n = QK_TRY(base::ParseInt(index, 10, 64));
    out.parts.emplace_back(segment.substr(0, open));
    out.indexes.push_back(-1);
    // The bracket is put back by hand, so an unclosed "[2" also becomes the part "[2]".
    out.parts.push_back("[" + std::string(index) + "]");
    out.indexes.push_back(n);
  }
  return out;
}

std::vector<std::string> joinGroup(const std::vector<std::string>& parts, const std::vector<int64_t>& indexes) {
  if (parts.empty()) return {};
  // The first part seeds the list without a look at its index; splitGroup puts the name before a
  // bracket first.
  std::vector<std::string> names = {parts[0]};
  for (size_t i = 1; i < parts.size(); ++i) {
    if (indexes[i] == -1) {
      for (std::string& name : names) name += "." + parts[i];
      continue;
    }
    const char* parity = indexes[i] % 2 == 0 ? "[even]" : "[odd]";
    // Each position multiplies the list by three, so a[0].b[3] with two positions ends with nine
    // names.
    std::vector<std::string> tripled;
    tripled.reserve(names.size() * 3);
    for (const std::string& name : names) {
      tripled.push_back(name + "[]");
      tripled.push_back(name + parity);
      tripled.push_back(name + parts[i]);
    }
    names = std::move(tripled);
  }
  return names;
}

namespace {

// joinGroup of the first n parts.
std::vector<std::string> joinPrefix(const SplitGroup& g, size_t n) {
  return joinGroup(std::vector<std::string>(g.parts.begin(), g.parts.begin() + n),
                   std::vector<int64_t>(g.indexes.begin(), g.indexes.begin() + n));
}

void append(std::vector<std::string>& to, std::vector<std::string> names) {
  to.insert(to.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
}

}  // namespace

base::Result<GroupChange> Grouping(std::string_view previous, std::string_view next) {
  SplitGroup a = QK_TRY(splitGroup(previous));
  SplitGroup b = QK_TRY(splitGroup(next));
  GroupChange change;
  for (size_t i = 0; i < b.parts.size(); ++i) {
    // Only the parts at the same place are compared, not what precedes them: from
    // actions[0].process to actions[1].process the last part continues, under the next path's
    // name.
    if (i < a.parts.size() && a.parts[i] == b.parts[i]) {
      append(change.continuing, joinPrefix(b, i + 1));
      continue;
    }
    // Where the parts differ, a name common to both sides lands in both lists: from [0] to [1],
    // event.actions[] starts and ends.
    append(change.starting, joinPrefix(b, i + 1));
    if (i < a.parts.size()) append(change.ending, joinPrefix(a, i + 1));
  }
  for (size_t i = b.parts.size(); i < a.parts.size(); ++i) append(change.ending, joinPrefix(a, i + 1));
  return change;
}

base::Error Group(size_t count, const std::function<base::Result<std::string>(size_t)>& path,
                  const std::function<base::Error(size_t, std::vector<GroupState>)>& apply) {
  std::vector<std::string> paths;
  paths.reserve(count + 1);
  for (size_t i = 0; i < count; ++i) {
    auto p = path(i);
    if (!p) return base::Errorf("%d: %w", i, p.error());
    paths.push_back(std::move(*p));
  }
  paths.emplace_back();  // every group still open ends after the last item

  // A view into paths, which is not changed from here on, so it stays valid between rounds.
  std::string_view previous;
  std::vector<GroupState> pending;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto change = Grouping(previous, paths[i]);
    // A failure at path i leaves item i - 1 without its apply, though the items before that have
    // had theirs.
    if (!change) return base::Errorf("%d: %w", i, change.error());
    for (const std::string& ended : change->ending) {
      // The ended group's open state is replaced by a single closing one: a state that started at
      // this same item turns into kAll, one that extends turns into kEnds.
      GroupRole role = GroupRole::kEnds;
      std::erase_if(pending, [&](const GroupState& s) {
        if (s.Group != ended) return false;
        if (s.Role == GroupRole::kStarts) {
          role = GroupRole::kAll;
          return true;
        }
        return s.Role == GroupRole::kExtends;
      });
      pending.push_back({ended, role});
    }
    // The first round compares the empty path with item 0, so there is no earlier item to hand
    // states to.
    if (i > 0) {
      if (base::Error err = apply(i - 1, std::move(pending))) return err;
    }
    // The vector may have been moved from, and clearing gives it a known state before it is filled
    // for item i.
    pending.clear();
    for (const std::string& name : change->continuing) pending.push_back({name, GroupRole::kExtends});
    for (const std::string& name : change->starting) pending.push_back({name, GroupRole::kStarts});
    previous = paths[i];
  }
  return {};
}

}  // namespace common::specification::editor::element
