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

// No account of that name: "user: unknown user NAME".
struct UnknownUserError : base::ErrorImpl {
  explicit UnknownUserError(std::string name) : Name(std::move(name)) {}
  std::string Name;
  std::string Message() const override { return "user: unknown user " + Name; }
};
// No account with that id: "user: unknown userid N".
struct UnknownUserIdError : base::ErrorImpl {
  explicit UnknownUserIdError(std::string uid) : Uid(std::move(uid)) {}
  std::string Uid;
  std::string Message() const override { return "user: unknown userid " + Uid; }
};

// The account by name; an UnknownUserError when there is none, any other
// error when the database could not be read.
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
