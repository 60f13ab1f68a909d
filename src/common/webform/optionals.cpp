// The reserved keys that add and remove optional parts and list items.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "common/webform/decode_internal.h"
#include "common/webform/decoder.h"

namespace common::webform {

using base::reflect::Any;
using base::reflect::Kind;
using base::reflect::Ref;
using base::reflect::Type;

namespace {

bool hasIndex(const namePath& p) {
  return std::any_of(p.path.begin(), p.path.end(),
                     [](const pathComponent& c) { return c.kind == pathComponent::Kind::kIndex; });
}

// Whether p is at or below the part that q names (text forms compared
// case-folded, as namePaths::Contains does).
bool within(const namePath& p, const namePath& q) {
  // The character after the common part must start a new segment or index. So "main.label" and
  // "main[0]" are within "main", but "mainland" is not.
  std::string ps = base::ToLower(p.String()), qs = base::ToLower(q.String());
  if (ps.size() < qs.size() || ps.compare(0, qs.size(), qs) != 0) return false;
  return ps.size() == qs.size() || ps[qs.size()] == '.' || ps[qs.size()] == '[';
}

}  // namespace

// Turns the texts submitted under one key into sorted paths. A bad text is reported in extras and
// skipped, so the others still count. decodeOptionals relies on the sorting when it removes items.
namePaths decoderState::sortPathsForOptional(const std::string& key, const std::vector<std::string>& texts) {
  namePaths paths;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    // The limit counts texts, including those already rejected. The first one past it is reported
    // once for the whole rest.
    if (i == kMaxEditsPerKey) {
      extras.addInvalidOptional(
          key, text, base::Errorf("more than %d edits in one submission; the rest are ignored", kMaxEditsPerKey));
      break;
    }
    auto p = parseNamePath(text);
    if (!p) {
      extras.addInvalidOptional(key, text, p.error());
      continue;
    }
    if (p->Len() > kMaxPathLength) {
      extras.addInvalidOptional(key, text, base::Errorf("name path longer than %d names and indexes", kMaxPathLength));
      continue;
    }
    paths.push_back(std::move(*p));
  }
  paths.Sort();
  return paths;
}

// Works in a fixed order: earlier removals, then additions, then new removals. An addition can
// therefore bring back a part removed earlier, and a new removal has the last word. A path that
// fails is noted in extras and does not stop the others.
void decoderState::decodeOptionals(const namePaths& add, const namePaths& remove, const namePaths& didremove,
                                   const namePaths& alternative, Ref record) {
  record = followOptional(record);

  // A removal of an earlier submission is re-applied only to a part that no
  // list index leads to. Paths into lists are dropped: the submitted items
  // already show the list as the user left it, and removing by position
  // again would take another item each time.
  for (const auto& p : didremove) {
    if (hasIndex(p)) continue;
    auto [ok, err] = removeOptional(p, record);
    if (!ok) {
      extras.addInvalidOptional("wf:didremove", p.original, err);
      continue;
    }
    // Adding "Main.Label" also brings "Main" back, so "Main" is then no longer passed on as
    // removed.
    bool readded = std::any_of(add.begin(), add.end(), [&](const namePath& a) { return within(a, p); });
    if (!readded) extras.previouslyRemovedOptional(p.original);
  }

  auto maker = [this](const Type* leaf, std::string_view tag) { return addMaker(leaf, tag); };
  for (const auto& p : add) {
    if (base::Error err = setValueAtNamePath(record, p, maker)) {
      extras.addInvalidOptional("wf:add", p.original, err);
      continue;
    }
    extras.addedOptional(p.original);
  }

  // Last path first, so that removing an item never moves one still to be
  // removed.
  for (auto it = remove.rbegin(); it != remove.rend(); ++it) {
    // With letters[1] and letters[3] to remove from a, b, c, d, index 3 goes first and index 1
    // still means b, leaving a, c. A prefix sorts first, so inner parts also go before the part
    // that holds them.
    auto [ok, err] = removeOptional(*it, record);
    if (!ok) {
      extras.addInvalidOptional("wf:remove", it->original, err);
      continue;
    }
    extras.removedOptional(it->original);
  }

  // Only the presence of such a path counts here; the record is not changed.
  if (!alternative.empty()) extras.AlternativeOptional = true;
}

base::Result<Any> decoderState::addMaker(const Type* leaf, std::string_view tag) const {
  // Adding to a list means adding one item, so the value is made of the element type.
  const Type* t = (leaf->kind == Kind::kList || leaf->kind == Kind::kBytes) ? leaf->elem : leaf;
  if (dec.zeroFunc) {
    // An empty value from zeroFunc means it has no answer for this type, and the plain zero value
    // below is used. Its error ends the call.
    Any v = QK_TRY(dec.zeroFunc(t, tag));
    if (v.HasValue()) return v;
  }
  Any out = Any::Zero(t);
  // A zero optional or pointer holds nothing, so it is filled with a zero value; otherwise the
  // added part would still be absent.
  if (t->kind == Kind::kOptional || t->kind == Kind::kPointer) out.GetRef().Emplace();
  return out;
}

// Gives true when the part is gone, including when it was not there before. False with an empty
// error means that the path leads to no field of the record type.
std::pair<bool, base::Error> decoderState::removeOptional(const namePath& p, Ref record) {
  auto resolved = resolvePath(record.GetType(), p);
  if (!resolved) return {false, resolved.error()};
  if (!resolved->found) return {false, {}};
  std::vector<int64_t> positions = resolved->positions;
  std::optional<int64_t> last = p.endsWithIndex();
  // The walk has to stop at the list itself, since the item is taken out by replacing the whole
  // list.
  if (last) positions.pop_back();

  auto reached = valueAtPath(record, positions, false);
  if (!reached) {
    // Something on the way is absent, so there is nothing left to remove.
    if (base::Is(reached.error(), ErrNoValueForPath)) return {true, {}};
    return {false, reached.error()};
  }
  Ref target = reached->value;
  if (!target.IsValid() || !reached->settable) {
    return {false, base::Errorf("unsettable value: %q", quotedValue{target})};
  }
  if (last) {
    if ((target.GetKind() == Kind::kOptional || target.GetKind() == Kind::kPointer) && target.IsNil()) return {true, {}};
    auto copy = copyRemovingIndex(target, *last);
    if (!copy) return {false, copy.error()};
    if (base::Error err = target.Set(copy->GetRef())) return {false, err};
    return {true, {}};
  }
  target.Reset();
  return {true, {}};
}

// Builds a new value without the item and leaves the given one as it is. Removing index 1 of a, b,
// c, d copies a, c, d to positions 0, 1, 2. A negative index passes the range check and gives a
// full copy.
base::Result<Any> copyRemovingIndex(Ref value, int64_t index) {
  bool optional = value.GetKind() == Kind::kOptional || value.GetKind() == Kind::kPointer;
  Ref list = optional ? value.Elem() : value;
  const Type* t = list.GetType();
  if (!t || (t->kind != Kind::kList && t->kind != Kind::kBytes)) {
    return std::unexpected(
        base::Errorf("can not remove index %d from type %q", index, t ? t->name : std::string("<nil>")));
  }
  size_t n = list.Len();
  if (index >= 0 && static_cast<uint64_t>(index) >= n) {
    return std::unexpected(base::Errorf("can not remove index %d of %d items", index, n));
  }
  Any out = Any::Zero(t);
  Ref copy = out.GetRef();
  copy.Resize(index >= 0 ? n - 1 : n);
  for (size_t i = 0, j = 0; i < n; ++i) {
    if (index >= 0 && i == static_cast<size_t>(index)) continue;
    QK_RETURN_IF_ERROR(copy.Index(j++).Set(list.Index(i)));
  }
  if (!optional) return out;
  // The result must have the type of the given value, so a list that came in an optional or
  // pointer goes back into a new one.
  Any wrapped = Any::Zero(value.GetType());
  QK_RETURN_IF_ERROR(wrapped.GetRef().Emplace().Set(out.GetRef()));
  return wrapped;
}

}  // namespace common::webform
