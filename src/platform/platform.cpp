#include "platform/platform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "base/filepath.h"
#include "base/os.h"
#include "base/strconv.h"
#include "platform/external/external.h"

namespace platform {

const base::Error ErrNotSupported = base::New("not supported");

namespace {

Account FromPasswd(const passwd& pw) {
  std::string gecos = pw.pw_gecos ? pw.pw_gecos : "";
  // The full name is the first comma-separated part of the comment field.
  if (auto comma = gecos.find(','); comma != std::string::npos) gecos.resize(comma);
  return Account{std::to_string(pw.pw_uid), std::to_string(pw.pw_gid), pw.pw_name ? pw.pw_name : "", gecos,
                 pw.pw_dir ? pw.pw_dir : ""};
}

}  // namespace

namespace {

base::Result<Account> systemUserByName(std::string_view name) {
  std::string n(name);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = ::getpwnam_r(n.c_str(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return std::unexpected(base::Errorf("user: lookup username %s: %w", n, base::MakeErrno(rc)));
  if (!found) return std::unexpected(base::MakeError<UnknownUserError>(n));
  return FromPasswd(pw);
}

base::Result<Account> systemUserById(std::string_view uid) {
  auto id = base::ParseUint(uid, 10, 32);
  if (!id) return std::unexpected(id.error());
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = ::getpwuid_r(static_cast<uid_t>(*id), &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return std::unexpected(base::Errorf("user: lookup userid %s: %w", uid, base::MakeErrno(rc)));
  if (!found) return std::unexpected(base::MakeError<UnknownUserIdError>(std::string(uid)));
  return FromPasswd(pw);
}

std::mutex databaseMu;
UserDatabase& database() {
  static UserDatabase db;
  return db;
}

}  // namespace

base::Result<Account> LookupUser(std::string_view name) {
  std::function<base::Result<Account>(std::string_view)> byName;
  {
    std::lock_guard lock(databaseMu);
    byName = database().ByName;
  }
  return byName ? byName(name) : systemUserByName(name);
}

base::Result<Account> LookupUserId(std::string_view uid) {
  std::function<base::Result<Account>(std::string_view)> byId;
  {
    std::lock_guard lock(databaseMu);
    byId = database().ById;
  }
  return byId ? byId(uid) : systemUserById(uid);
}

void SetUserDatabase(UserDatabase db) {
  std::lock_guard lock(databaseMu);
  database() = std::move(db);
}

UserDatabase UserTable(std::vector<Account> accounts) {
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
  if (st.st_uid == 0) return std::optional<Account>();
  auto account = QK_TRY(LookupUserId(std::to_string(st.st_uid)));
  return std::optional<Account>(std::move(account));
}

}  // namespace platform
