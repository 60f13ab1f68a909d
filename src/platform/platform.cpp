/*
 * Looks up user accounts through a replaceable database, falling back to the system's for a
 * look-up that has no replacement. The replacement is shared by the whole process under one mutex,
 * and PrimaryUser goes through the same look-up, so it follows a replacement too.
 */
#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "base/filepath.h"
#include "platform/external/external.h"

namespace platform {

const base::Error ErrNotSupported = base::New("not supported");

namespace {

std::mutex databaseMu;
UserDatabase& database() {
  // Built on first use, so no static initialisation order matters.
  static UserDatabase db;
  return db;
}

}  // namespace

base::Result<Account> LookupUser(std::string_view name) {
  std::function<base::Result<Account>(std::string_view)> byName;
  {
    // The function is copied under the lock and called after it is released, so a slow look-up
    // blocks no one and may itself use these functions.
    std::lock_guard lock(databaseMu);
    byName = database().ByName;
  }
  return byName ? byName(name) : base::user::Lookup(name);
}

base::Result<Account> LookupUserId(std::string_view uid) {
  std::function<base::Result<Account>(std::string_view)> byId;
  {
    std::lock_guard lock(databaseMu);
    byId = database().ById;
  }
  return byId ? byId(uid) : base::user::LookupId(uid);
}

void SetUserDatabase(UserDatabase db) {
  std::lock_guard lock(databaseMu);
  database() = std::move(db);
}

UserDatabase UserTable(std::vector<Account> accounts) {
  // Both functions share one immutable table, which lives as long as either of them or a copy
  // does.
  auto table = std::make_shared<const std::vector<Account>>(std::move(accounts));
  UserDatabase db;
  db.ByName = [table](std::string_view name) -> base::Result<Account> {
    for (const Account& a : *table)
      if (a.Username == name) return a;
    return std::unexpected(base::MakeError<UnknownUserError>(std::string(name)));
  };
  db.ById = [table](std::string_view uid) -> base::Result<Account> {
    for (const Account& a : *table)
      if (a.Uid == uid) return a;
    return std::unexpected(base::MakeError<UnknownUserIdError>(std::string(uid)));
  };
  return db;
}

base::Result<std::optional<Account>> PrimaryUser() {
  std::string console = external::System().Console;
  struct stat st{};
  if (::stat(console.c_str(), &st) != 0) return std::unexpected(base::OsError("stat", console, errno));
  // The superuser's ownership is an empty value, not an error.
  if (st.st_uid == 0) return std::optional<Account>();
  auto account = QK_TRY(LookupUserId(std::to_string(st.st_uid)));
  return std::optional<Account>(std::move(account));
}

}  // namespace platform
