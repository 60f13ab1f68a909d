/*
 * Answers account and group queries through the reentrant getpwnam_r, getpwuid_r and getgrnam_r,
 * so no result sits in static storage shared between threads. The three lookups take the same
 * path: check or parse the argument, run the call through WithBuffer, then tell a failed call
 * (non-zero code) from a missing entry (code 0 but a null result pointer). Results are copied into
 * strings inside the callback, because the C structs point into WithBuffer's buffer, which is gone
 * once it returns.
 */
#include "base/user.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "base/strconv.h"

namespace base::user {
namespace {

bool HoldsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A null field becomes an empty string. A comment field of "Operator,Room 5" gives the full name
// "Operator".
User FromPasswd(const passwd& pw) {
  std::string gecos = pw.pw_gecos ? pw.pw_gecos : "";
  // The full name is the first comma-separated part of the comment field.
  if (auto comma = gecos.find(','); comma != std::string::npos) gecos.resize(comma);
  return User{std::to_string(pw.pw_uid), std::to_string(pw.pw_gid), pw.pw_name ? pw.pw_name : "", gecos,
              pw.pw_dir ? pw.pw_dir : ""};
}

// Calls lookup with a buffer that grows while the entry does not fit.
template <class Fn>
int WithBuffer(Fn lookup) {
  // The size doubles from 16 KiB up to 16 MiB, ten steps; an entry that does not fit even then
  // comes back as ERANGE.
  std::vector<char> buf(16384);
  int rc;
  while ((rc = lookup(buf)) == ERANGE && buf.size() < (1u << 24)) buf.resize(buf.size() * 2);
  return rc;
}

}  // namespace

Result<User> Lookup(std::string_view username) {
  if (HoldsNul(username)) return std::unexpected(Errorf("user: lookup username %s: %w", username, MakeErrno(EINVAL)));
  std::string n(username);
  passwd pw{};
  passwd* found = nullptr;
  User u;
  int rc = WithBuffer([&](std::vector<char>& buf) {
    int r = ::getpwnam_r(n.c_str(), &pw, buf.data(), buf.size(), &found);
    if (r == 0 && found) u = FromPasswd(pw);
    return r;
  });
  if (rc != 0) return std::unexpected(Errorf("user: lookup username %s: %w", n, MakeErrno(rc)));
  if (!found) return std::unexpected(MakeError<UnknownUserError>(n));
  return u;
}

Result<User> LookupId(std::string_view uid) {
  // Bounding the parse to 32 bits keeps the cast to uid_t below from cutting off high bits.
  auto id = ParseUint(uid, 10, 32);
  if (!id) return std::unexpected(id.error());
  passwd pw{};
  passwd* found = nullptr;
  User u;
  int rc = WithBuffer([&](std::vector<char>& buf) {
    int r = ::getpwuid_r(static_cast<uid_t>(*id), &pw, buf.data(), buf.size(), &found);
    if (r == 0 && found) u = FromPasswd(pw);
    return r;
  });
  if (rc != 0) return std::unexpected(Errorf("user: lookup userid %s: %w", uid, MakeErrno(rc)));
  if (!found) return std::unexpected(MakeError<UnknownUserIdError>(std::string(uid)));
  return u;
}

Result<Group> LookupGroup(std::string_view name) {
  if (HoldsNul(name)) return std::unexpected(Errorf("group: lookup groupname %s: %w", name, MakeErrno(EINVAL)));
  std::string n(name);
  group g{};
  group* found = nullptr;
  Group out;
  int rc = WithBuffer([&](std::vector<char>& buf) {
    int r = ::getgrnam_r(n.c_str(), &g, buf.data(), buf.size(), &found);
    if (r == 0 && found) out = Group{std::to_string(g.gr_gid), g.gr_name ? g.gr_name : ""};
    return r;
  });
  if (rc != 0) return std::unexpected(Errorf("group: lookup groupname %s: %w", n, MakeErrno(rc)));
  if (!found) return std::unexpected(MakeError<UnknownGroupError>(n));
  return out;
}

}  // namespace base::user
