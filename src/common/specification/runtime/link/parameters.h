// Link parameters: the named values that select an object inside the result
// of a model operation (which field of a record, which element and which
// page of a collection).
//
// A parameter's full name is the prefix of the object that set it joined to
// its own name with "_" (Join): "_range" at the top level, "items__range"
// for the collection at the prefix "items", "_unique_event_actions__range"
// deeper down. Reserved names: "_field", "_unique", "_range" ("-" or empty:
// the first page) and "_onto".
//
// A list of parameters is the history of everything set on an object:
// entries are appended, never changed, and LinkValues resolves them. For
// the regular role the last regular entry of a name wins; for the canonical
// role a canonical entry beats every regular one, and a regular one stands
// in where there is no canonical entry. An empty value takes the name out:
//
//   Parameters p;
//   p.Append(std::make_shared<Parameter>(Parameter{"_range", "3"}));
//   p.Append(std::make_shared<Parameter>(Parameter{"_range", "-", false, Role::kCanonical}));
//   p.LinkValues(Role::kRegular);     // {_range: 3}
//   p.LinkValues(Role::kCanonical);   // {_range: -}
//
// A contributed entry records a selection made inside the object: it is left
// out of the object's own link (LinkValues) and handed, as an ordinary
// entry, to everything made below it.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace common::specification::runtime::link {

enum class Role : int {
  kRegular = 0,    // the ordinary link, which keeps the navigation state
  kCanonical = 1,  // the value the canonical (stable) link uses instead
};
// "Regular" or "Canonical"; "Regular" for any other value.
std::string_view String(Role role);

// How an object that a linker represents wants its parameters used: 1, its
// own list alone; anything else, the linker's entries first.
using ParametersBehaviour = int;

// Reads one parameter of the current request by full name; an empty value
// means the parameter is absent.
using ParameterFunc = std::function<base::Result<std::string>(std::string_view name)>;

// Name and value by name.
using Values = std::map<std::string, std::string, std::less<>>;

struct Parameter {
  std::string Name;  // full name, the prefix included
  std::string Value;
  bool Contributed = false;
  link::Role Role = Role::kRegular;

  bool Equal(const Parameter& other) const;
  // "\"items__range\":0:false=\"2\"": for comparison and diagnostics.
  std::string String() const;
};

using ParameterPtr = std::shared_ptr<Parameter>;

class Parameters;
using ParametersPtr = std::shared_ptr<Parameters>;

class Parameters {
 public:
  Parameters() = default;
  explicit Parameters(std::vector<ParameterPtr> entries) : parameters(std::move(entries)) {}

  // Appends the entries as they are (shared, not copied).
  void Append(std::initializer_list<ParameterPtr> entries);
  void Append(ParameterPtr entry);
  void AppendParameters(const Parameters& other);
  // Appends other's entries with Contributed cleared (a contributed entry
  // as a fresh copy, any other shared); nothing for null.
  void AppendContributed(const Parameters* other);
  // The same, then extra (null: nothing more) as if it were other's last.
  void AppendContributed(const Parameters* other, ParameterPtr extra);
  // The same with the first n of other's entries (all of them when it has
  // fewer), leaving room for more entries after them.
  void AppendFirstContributed(const Parameters& other, size_t n, size_t more);
  // One regular, not contributed entry per name.
  void AppendValues(const Values& values);
  // Empties the list, then appends fresh copies of other's entries (null
  // entries skipped); null leaves the list empty.
  void Copy(const Parameters* other);

  // The values of the object's own link: contributed entries left out.
  Values LinkValues(Role role) const;
  // The same with contributed entries.
  Values ContributedValues(Role role) const;

  bool Contains(std::string_view name) const;
  // The same entries, in any order; false for null.
  bool Equal(const Parameters* other) const;
  // The entries' String forms joined with "&".
  std::string String() const;

  const std::vector<ParameterPtr>& Entries() const { return parameters; }
  size_t size() const { return parameters.size(); }

 private:
  Values values(Role role, bool includeContributed) const;

  std::vector<ParameterPtr> parameters;
};

// The non-empty parts joined with "_": ("items", "_range") gives
// "items__range"; no part left gives "".
std::string Join(std::initializer_list<std::string_view> parts);
std::string Join(std::string_view a, std::string_view b);

// A new list of one regular, not contributed entry.
ParametersPtr SingleParameter(std::string name, std::string value);

}  // namespace common::specification::runtime::link
