/*
 * Keeps the excluded blocks of each path and the records of the last matching. Exclude appends to
 * ForPath, Matched stores candidates for the paths listed there, and Include searches a path's
 * list against those candidates, so it can take back only a block that LastMatch names.
 */
#include "common/specification/editor/exclusions.h"

#include <algorithm>

namespace common::specification::editor {

const base::Error ErrIncludeStackEmpty = base::New("include stack is empty");
const base::Error ErrExcludeDuplicated = base::New("exclude duplicated");

QK_DEFINE_RECORD(Exclusions)

namespace {

// The pointer leads into the map and holds only while that entry exists; null stands for an absent
// record or path, which holds reads as an empty list.
const std::vector<std::string>* listFor(const std::optional<blockLists>& lists, std::string_view path) {
  if (!lists) return nullptr;
  auto it = lists->find(path);
  return it == lists->end() ? nullptr : &it->second;
}

bool holds(const std::vector<std::string>* list, std::string_view id) {
  return list && std::find(list->begin(), list->end(), id) != list->end();
}

}  // namespace

Exclusions Exclusions::New() { return Exclusions{blockLists(), blockLists(), blockChoices()}; }

base::Error Exclusions::Include(std::string_view path) {
  const std::vector<std::string>* candidates = listFor(LastMatch, path);
  if (ForPath) {
    auto it = ForPath->find(path);
    if (it != ForPath->end()) {
      std::vector<std::string>& excluded = it->second;
      // Runs from the newest exclusion to the oldest; testing before the decrement keeps the
      // unsigned k from wrapping at 0.
      for (size_t k = excluded.size(); k-- > 0;) {
        if (!holds(candidates, excluded[k])) continue;
        // Cuts off this entry and all newer ones: with A, B excluded and only A a candidate, k is
        // 0 and both go. The path keeps its empty list, so Matched still records it.
        excluded.resize(k);
        Continuity.reset();
        return {};
      }
    }
  }
  if (!Continuity) return ErrIncludeStackEmpty;
  Continuity.reset();
  return {};
}

base::Error Exclusions::Exclude(std::string_view path, std::string_view id) {
  // Comes before the duplicate check, so a failing call drops the record too.
  Continuity.reset();
  if (!ForPath) ForPath.emplace();
  auto it = ForPath->find(path);
  if (it == ForPath->end()) it = ForPath->emplace(std::string(path), std::vector<std::string>()).first;
  if (holds(&it->second, id)) return ErrExcludeDuplicated;
  it->second.emplace_back(id);
  return {};
}

bool Exclusions::IsExcluded(std::string_view path, std::string_view id) const {
  return holds(listFor(ForPath, path), id);
}

void Exclusions::Remove(std::string_view prefix) {
  if (!ForPath) return;
  size_t removed = std::erase_if(*ForPath, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  if (removed > 0) Continuity.reset();
}

void Exclusions::Matched(blockLists lastMatch) {
  // With ForPath absent every entry is erased, and LastMatch becomes present but empty.
  std::erase_if(lastMatch, [&](const auto& entry) { return !ForPath || !ForPath->contains(entry.first); });
  LastMatch = std::move(lastMatch);
}

bool Exclusions::IsPreferred(std::string_view path, std::string_view id) const {
  if (!Continuity) return false;
  auto it = Continuity->find(path);
  return it != Continuity->end() && it->second == id;
}

}  // namespace common::specification::editor
