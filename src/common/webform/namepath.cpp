/*
 * Builds, parses, prints and orders the paths that lead to a value in nested data. A path is a
 * list of names, indices and owner types. The add methods return an extended copy, so one parent
 * path can serve many children. Owner components are left out of the printed forms and the length;
 * they are there so that Owner can find the record type, and the field in it, that a name belongs
 * to.
 */
#include "common/webform/namepath.h"

#include <algorithm>

#include "base/strconv.h"
#include "base/strings.h"
#include "common/webform/tags.h"

namespace common::webform {

// The owner goes before the name of its field, since Owner looks at the component right after it.
namePath namePath::addOwner(const base::reflect::Type* type) const {
  namePath p;
  p.path = path;
  p.path.push_back({pathComponent::Kind::kOwner, {}, 0, type});
  return p;
}

namePath namePath::addName(std::string name) const {
  namePath p;
  p.path = path;
  p.path.push_back({pathComponent::Kind::kName, std::move(name), 0, nullptr});
  return p;
}

namePath namePath::addIndex(int64_t index) const {
  namePath p;
  p.path = path;
  p.path.push_back({pathComponent::Kind::kIndex, {}, index, nullptr});
  return p;
}

std::string namePath::Label() const {
  // Searched from the end, so "a.b[2]" gives "b".
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (it->kind == pathComponent::Kind::kName) return it->name;
  }
  return {};
}

// Indices become segments of their own here, without brackets: "Items[2].Name" gives
// "items.2.name".
std::string namePath::Identifier() const {
  std::string out;
  bool first = true;
  for (const auto& c : path) {
    if (c.kind == pathComponent::Kind::kOwner) continue;
    if (!first) out += '.';
    first = false;
    out += c.kind == pathComponent::Kind::kName ? c.name : std::to_string(c.index);
  }
  return base::ToLower(out);
}

std::string namePath::String() const {
  std::vector<std::string> parts;
  for (const auto& c : path) {
    switch (c.kind) {
      case pathComponent::Kind::kName:
        parts.push_back(c.name);
        break;
      case pathComponent::Kind::kIndex: {
        std::string idx = "[" + std::to_string(c.index) + "]";
        if (parts.empty()) {
          parts.push_back(std::move(idx));
        } else {
          // An index is attached to the part before it, so the name a, the index 0 and the name b
          // give "a[0].b".
          parts.back() += idx;
        }
        break;
      }
      case pathComponent::Kind::kOwner:
        break;
    }
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

size_t namePath::Len() const {
  return static_cast<size_t>(std::count_if(path.begin(), path.end(), [](const pathComponent& c) {
    return c.kind != pathComponent::Kind::kOwner;
  }));
}

base::Result<Owner> namePath::Owner() const {
  // The innermost owner counts, so the search runs backwards.
  auto it = std::find_if(path.rbegin(), path.rend(),
                         [](const pathComponent& c) { return c.kind == pathComponent::Kind::kOwner; });
  if (it == path.rend()) return common::webform::Owner{};
  const base::reflect::Type* type = it->owner;
  // One level of pointer or optional is taken off to reach the record itself.
  if (type && (type->kind == base::reflect::Kind::kPointer || type->kind == base::reflect::Kind::kOptional)) {
    type = type->elem;
  }
  // The base of a reverse iterator points one past its element, which is the component that
  // follows the owner in path order.
  auto next = it.base();  // the component after the owner
  if (next == path.end() || next->kind != pathComponent::Kind::kName || !type ||
      type->kind != base::reflect::Kind::kRecord) {
    // The type alone is given when no name follows or the type has no fields to search; this is
    // not an error.
    return common::webform::Owner{type, nullptr};
  }
  const std::string& name = next->name;
  for (const auto& vf : base::reflect::VisibleFields(type)) {
    const base::reflect::Field& f = *vf.field;
    tags options = fieldTags(f, "webform");
    auto n = options.find("name");
    // The name "-" takes a field out of the search, even under its own name.
    if (n != options.end() && n->second == "-") continue;
    // Either the field's own name or the one in its tag may match, both ignoring case.
    if (base::EqualFold(f.Name(), name)) return common::webform::Owner{type, &f};
    if (n != options.end() && base::EqualFold(n->second, name)) return common::webform::Owner{type, &f};
  }
  return common::webform::Owner{type, nullptr};
}

// Looks at the first component alone, so a path that begins with an owner gives false.
bool namePath::isIndex() const { return !path.empty() && path.front().kind == pathComponent::Kind::kIndex; }

std::optional<int64_t> namePath::endsWithIndex() const {
  if (!path.empty() && path.back().kind == pathComponent::Kind::kIndex) return path.back().index;
  return std::nullopt;
}

std::optional<std::string> namePath::name() const {
  for (const auto& c : path) {
    if (c.kind == pathComponent::Kind::kName) return c.name;
  }
  return std::nullopt;
}

std::optional<int64_t> namePath::index() const {
  for (const auto& c : path) {
    if (c.kind == pathComponent::Kind::kIndex) return c.index;
  }
  return std::nullopt;
}

// Drops the first component whatever its kind, an owner included; an empty path stays empty.
namePath namePath::shift() const {
  if (path.empty()) return *this;
  namePath p;
  p.path.assign(path.begin() + 1, path.end());
  return p;
}

bool namePath::less(const namePath& other) const {
  using K = pathComponent::Kind;
  size_t n = std::min(path.size(), other.path.size());
  for (size_t i = 0; i < n; ++i) {
    const auto& a = path[i];
    const auto& b = other.path[i];
    // Indices compare as numbers, so "a[2]" comes before "a[10]".
    if (a.kind == K::kIndex && b.kind == K::kIndex) {
      if (a.index != b.index) return a.index < b.index;
    } else if (a.kind == K::kIndex) {
      // At the same position an index sorts before a name or an owner.
      return true;
    } else if (b.kind == K::kIndex) {
      return false;
    } else if (a.kind == K::kName && b.kind == K::kName) {
      // Equal names, and pairs with an owner in them, decide nothing here and leave it to the next
      // component.
      if (a.name != b.name) return a.name < b.name;
    }
  }
  // With no difference so far the shorter path comes first: "a" before "a.b".
  return path.size() < other.path.size();
}

base::Result<namePath> parseNamePath(std::string_view text) {
  namePath p;
  p.original = std::string(text);
  std::string_view rest = text;
  while (true) {
    size_t dot = rest.find('.');
    std::string_view segment = rest.substr(0, dot);
    bool first = true;
    size_t i = 0;
    // Brackets act as separators inside a segment. "a[0]" gives the pieces "a", "0" and an empty
    // one at the end, which is skipped; the first piece is the name and later ones are indices.
    while (i <= segment.size()) {
      size_t e = segment.find_first_of("[]", i);
      if (e == std::string_view::npos) e = segment.size();
      std::string_view field = segment.substr(i, e - i);
      i = e + 1;
      if (field.empty()) continue;
      if (first) {
        p.path.push_back({pathComponent::Kind::kName, std::string(field), 0, nullptr});
        first = false;
      } else {
        // A later piece that is not a decimal 64-bit number, as in "a[x]", makes the whole parse
        // fail.
        int64_t index = QK_TRY(base::ParseInt(field, 10, 64));
        p.path.push_back({pathComponent::Kind::kIndex, {}, index, nullptr});
      }
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return p;
}

bool namePaths::Contains(const namePath& p) const {
  // Paths are compared as printed, so owners play no part and "A[0]" equals "a[0]".
  std::string s = p.String();
  return std::any_of(begin(), end(), [&](const namePath& q) { return base::EqualFold(q.String(), s); });
}

void namePaths::Sort() {
  // The stable sort keeps paths that compare equal in their present order.
  std::stable_sort(begin(), end(), [](const namePath& a, const namePath& b) { return a.less(b); });
}

std::string ToFormID(std::string_view name) {
  if (name.empty()) return {};
  // Lower-casing must come before the filter, which would otherwise drop capital letters.
  std::string lower = base::ToLower(name);
  std::string out;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.') out += c;
  }
  if (out.empty()) return {};
  // The result has to begin with a letter: "1 Ab" is reduced to "1ab" and becomes "form1ab". When
  // nothing is left, the result is empty and gets no prefix.
  if (out[0] < 'a' || out[0] > 'z') return "form" + out;
  return out;
}

}  // namespace common::webform
