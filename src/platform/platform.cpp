#include "platform/platform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

base::Result<Account> LookupUser(std::string_view name) {
  std::string n(name);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = ::getpwnam_r(n.c_str(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return std::unexpected(base::Errorf("user: lookup username %s: %w", n, base::MakeErrno(rc)));
  if (!found) return std::unexpected(base::Errorf("user: unknown user %s", n));
  return FromPasswd(pw);
}

base::Result<Account> LookupUserId(std::string_view uid) {
  auto id = base::ParseUint(uid, 10, 32);
  if (!id) return std::unexpected(id.error());
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = ::getpwuid_r(static_cast<uid_t>(*id), &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return std::unexpected(base::Errorf("user: lookup userid %s: %w", uid, base::MakeErrno(rc)));
  if (!found) return std::unexpected(base::Errorf("user: unknown userid %s", uid));
  return FromPasswd(pw);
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
