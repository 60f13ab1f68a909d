// netrc files: "machine NAME login USER password SECRET" entries, a
// "default" entry for every other machine, "account" values kept aside, and
// "macdef NAME" macros skipped up to their blank line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cmd::tool::netrc {

struct Machine {
  std::string Name;  // empty for the default entry
  std::string Login;
  std::string Password;
  std::string Account;
  bool IsDefault = false;
};

struct Netrc {
  std::vector<Machine> Machines;  // in file order

  // The first entry named host (the default entry, whose name is empty,
  // for an empty host), else the last default entry; null when neither.
  const Machine* FindMachine(std::string_view host) const;
};

base::Result<Netrc> Parse(std::string_view text);
base::Result<Netrc> ParseFile(const std::string& path);

}  // namespace cmd::tool::netrc
