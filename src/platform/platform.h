// The platform bridge's shared pieces: the "not supported" error and the
// user accounts the platform reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// "not supported": a service or value the bridge cannot handle.
extern const base::Error ErrNotSupported;

// A user account of the operating system.
struct Account {
  std::string Uid;       // the numeric user id, in decimal
  std::string Gid;       // the primary group id, in decimal
  std::string Username;
  std::string Name;      // the full name
  std::string HomeDir;
};

// The account by name; "user: unknown user NAME" when there is none.
base::Result<Account> LookupUser(std::string_view name);
// The account by numeric id in decimal; "user: unknown userid N".
base::Result<Account> LookupUserId(std::string_view uid);

// The user who owns the console (the console entry of the system path
// table): nothing while the superuser owns it, or the failure to read it.
base::Result<std::optional<Account>> PrimaryUser();

}  // namespace platform
