#include "common/specification/runtime/link/parameters.h"

#include <algorithm>
#include <set>

#include "base/format.h"

namespace common::specification::runtime::link {

std::string_view String(Role role) { return role == Role::kCanonical ? "Canonical" : "Regular"; }

bool Parameter::Equal(const Parameter& other) const {
  return Name == other.Name && Value == other.Value && Contributed == other.Contributed && Role == other.Role;
}

std::string Parameter::String() const {
  return base::Sprintf("%q:%d:%t=%q", Name, static_cast<int>(Role), Contributed, Value);
}

void Parameters::Append(std::initializer_list<ParameterPtr> entries) {
  parameters.insert(parameters.end(), entries.begin(), entries.end());
}

void Parameters::Append(ParameterPtr entry) { parameters.push_back(std::move(entry)); }

void Parameters::AppendParameters(const Parameters& other) {
  if (&other == this) {
    std::vector<ParameterPtr> same = parameters;
    parameters.insert(parameters.end(), same.begin(), same.end());
    return;
  }
  parameters.insert(parameters.end(), other.parameters.begin(), other.parameters.end());
}

namespace {

// Entries are never changed once appended: one that is no contribution
// already is what a copy would be.
ParameterPtr uncontributed(const ParameterPtr& p) {
  if (!p->Contributed) return p;
  auto copy = std::make_shared<Parameter>(*p);
  copy->Contributed = false;
  return copy;
}

}  // namespace

void Parameters::AppendContributed(const Parameters* other) { AppendContributed(other, nullptr); }

void Parameters::AppendContributed(const Parameters* other, ParameterPtr extra) {
  if (other == nullptr && extra == nullptr) return;
  if (other != nullptr) AppendFirstContributed(*other, other->parameters.size(), extra ? 1 : 0);
  if (extra) parameters.push_back(uncontributed(extra));
}

void Parameters::AppendFirstContributed(const Parameters& other, size_t n, size_t more) {
  n = std::min(n, other.parameters.size());
  // Room first, so that a list appended to itself (which copies what it
  // held before) is not moved while it is read.
  size_t wanted = parameters.size() + n + more;
  if (parameters.capacity() < wanted) parameters.reserve(std::max(wanted, 2 * parameters.capacity()));
  for (size_t i = 0; i < n; ++i) {
    const ParameterPtr& p = other.parameters[i];
    if (p) parameters.push_back(uncontributed(p));
  }
}

void Parameters::AppendValues(const Values& values) {
  for (const auto& [name, value] : values) parameters.push_back(std::make_shared<Parameter>(Parameter{name, value}));
}

void Parameters::Copy(const Parameters* other) {
  std::vector<ParameterPtr> fresh;
  if (other != nullptr) {
    for (const ParameterPtr& p : other->parameters)
      if (p) fresh.push_back(std::make_shared<Parameter>(*p));
  }
  parameters = std::move(fresh);
}

Values Parameters::values(Role role, bool includeContributed) const {
  Values out;
  // For the canonical role: the names that have a canonical entry, which
  // no regular entry may replace.
  std::set<std::string_view> pinned;
  for (const ParameterPtr& p : parameters) {
    if (!p || (p->Contributed && !includeContributed)) continue;
    if (p->Role == role) {
      out.insert_or_assign(p->Name, p->Value);
      if (role == Role::kCanonical) pinned.insert(p->Name);
    } else if (role == Role::kCanonical && !pinned.contains(p->Name)) {
      // A regular entry stands in, the later one winning, until a
      // canonical one is found.
      out.insert_or_assign(p->Name, p->Value);
    }
  }
  std::erase_if(out, [](const auto& kv) { return kv.second.empty(); });
  return out;
}

Values Parameters::LinkValues(Role role) const { return values(role, false); }

Values Parameters::ContributedValues(Role role) const { return values(role, true); }

bool Parameters::Contains(std::string_view name) const {
  for (const ParameterPtr& p : parameters)
    if (p && p->Name == name) return true;
  return false;
}

bool Parameters::Equal(const Parameters* other) const {
  if (other == nullptr || other->parameters.size() != parameters.size()) return false;
  std::map<std::string, const Parameter*> index;
  for (const ParameterPtr& p : other->parameters)
    if (p) index.insert_or_assign(p->String(), p.get());
  for (const ParameterPtr& p : parameters) {
    if (!p) return false;
    auto it = index.find(p->String());
    if (it == index.end() || !it->second->Equal(*p)) return false;
  }
  return true;
}

std::string Parameters::String() const {
  std::string out;
  for (const ParameterPtr& p : parameters) {
    if (!out.empty()) out += '&';
    if (p) out += p->String();
  }
  return out;
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  size_t size = 0;
  for (std::string_view part : parts) size += part.size() + 1;
  out.reserve(size);
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += '_';
    out += part;
  }
  return out;
}

std::string Join(std::string_view a, std::string_view b) { return Join({a, b}); }

ParametersPtr SingleParameter(std::string name, std::string value) {
  auto list = std::make_shared<Parameters>();
  list->Append(std::make_shared<Parameter>(Parameter{std::move(name), std::move(value)}));
  return list;
}

}  // namespace common::specification::runtime::link
