// The platform bridge's shared pieces: the "not supported" error and the
// user accounts the platform reports.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/user.h"

namespace platform {

// "not supported": a service or value the bridge cannot handle.
extern const base::Error ErrNotSupported;

// A user account of the operating system, and the look-ups' typed errors.
using Account = base::user::User;
using UnknownUserError = base::user::UnknownUserError;
using UnknownUserIdError = base::user::UnknownUserIdError;

// The account by name; an UnknownUserError when there is none, any other
// error when the database could not be read. The system's database refuses
// a name holding a NUL byte (base::user::Lookup).
base::Result<Account> LookupUser(std::string_view name);
// The account by numeric id in decimal; an UnknownUserIdError when there is
// none.
base::Result<Account> LookupUserId(std::string_view uid);

// The user database the two look-ups read: the system's unless replaced.
// An empty function puts the system's look-up back. Set it before serving
// (tests: before the code under test runs).
struct UserDatabase {
  std::function<base::Result<Account>(std::string_view name)> ByName;
  std::function<base::Result<Account>(std::string_view uid)> ById;
};
void SetUserDatabase(UserDatabase database);
// A database of exactly these accounts (for tests), with the system's
// errors for the others.
UserDatabase UserTable(std::vector<Account> accounts);

// The user who owns the console (the console entry of the system path
// table): nothing while the superuser owns it, or the failure to read it.
base::Result<std::optional<Account>> PrimaryUser();

}  // namespace platform
