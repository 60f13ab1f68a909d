// The system's user and group databases, looked up by name or number the way
// Go's os/user does, with its error texts.
//
//   auto u = QK_TRY(base::user::Lookup("root"));   // u.Uid == "0"
//   auto g = QK_TRY(base::user::LookupGroup("wheel"));
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace base::user {

// A user account.
struct User {
  std::string Uid;       // the numeric user id, in decimal
  std::string Gid;       // the primary group id, in decimal
  std::string Username;
  std::string Name;      // the full name
  std::string HomeDir;
};

// A group of the group database.
struct Group {
  std::string Gid;  // in decimal
  std::string Name;
};

// No account of that name: "user: unknown user NAME".
struct UnknownUserError : ErrorImpl {
  explicit UnknownUserError(std::string name) : Name(std::move(name)) {}
  std::string Name;
  std::string Message() const override { return "user: unknown user " + Name; }
};
// No account with that id: "user: unknown userid N".
struct UnknownUserIdError : ErrorImpl {
  explicit UnknownUserIdError(std::string uid) : Uid(std::move(uid)) {}
  std::string Uid;
  std::string Message() const override { return "user: unknown userid " + Uid; }
};

// No group of that name: "group: unknown group NAME".
struct UnknownGroupError : ErrorImpl {
  explicit UnknownGroupError(std::string name) : Name(std::move(name)) {}
  std::string Name;
  std::string Message() const override { return "group: unknown group " + Name; }
};

// The account by name: an UnknownUserError when there is none. A name
// holding a NUL byte is refused ("user: lookup username NAME: invalid
// argument") before the database is asked, which would read only the part
// before the NUL and answer for another account.
Result<User> Lookup(std::string_view username);
// The account by numeric id in decimal: an UnknownUserIdError when there is
// none.
Result<User> LookupId(std::string_view uid);
// The group by name: an UnknownGroupError when there is none; a NUL byte is refused as
// for Lookup ("group: lookup groupname NAME: invalid argument").
Result<Group> LookupGroup(std::string_view name);

}  // namespace base::user
