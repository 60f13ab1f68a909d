// The identity of the process at the other end of a local (unix-domain)
// connection, whether it may be trusted as an authority, and the identity
// that travels with the requests of such a connection.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"

namespace authentication::localpeer {

// Peer credentials as the kernel reports them for a connection. Always held
// by reference (CredentialsRef); a null reference means no credentials.
struct Credentials {
  std::string Uid;                // effective user id, decimal
  std::vector<std::string> Gids;  // group ids, decimal, in the kernel's order, at most kMaxGroups
  int64_t Pid = 0;                // process id

  // Same user, process and group list (length, entries and order).
  bool Equal(const Credentials& other) const;
  // Called on the expected credentials with those under test: nothing when
  // user and process agree (groups are not compared); "nil credentials" for
  // none; otherwise "uid(%q != %q) || pid(%d != %d)", the tested side first.
  base::Error IsEquivalent(const Credentials* other) const;
  base::Error IsEquivalent(const std::shared_ptr<const Credentials>& other) const { return IsEquivalent(other.get()); }
  // "uid.pid" (501.2314). Assistant tokens are made from this form, so it
  // must never change.
  std::string UniqueIdentifier() const;
  std::string String() const { return UniqueIdentifier(); }
  // The group {uid, pid}; group ids are never logged.
  base::LogValue LogValue() const;
};
using CredentialsRef = std::shared_ptr<const Credentials>;

// The log form of a reference: the credentials' own, or the text "nil".
base::LogValue LogValueOf(const CredentialsRef& credentials);

inline constexpr size_t kMaxGroups = 16;

// Nothing when the peer may be trusted: it is this very process (same user
// id and process id), or one of its groups is "wheel" or "admin" (looked up
// in this order; a failed look-up ends the test with its error). Otherwise
// "untrusted", also for credentials without groups.
base::Error IsAuthority(const CredentialsRef& credentials);

// The system's group database: the id of a group by name, in decimal;
// "group: unknown group NAME" when there is none (base::user::LookupGroup).
base::Result<std::string> LookupGroupId(std::string_view name);

// The look-up IsAuthority uses. Systems that have neither "wheel" nor
// "admin" (and tests) put their own in its place; an empty function puts
// LookupGroupId back. Set it before serving, never while a test is running.
using GroupLookupFunc = std::function<base::Result<std::string>(std::string_view name)>;
void SetGroupLookup(GroupLookupFunc lookup);
// The id of a group through the look-up in use: the one SetGroupLookup put
// in place, else LookupGroupId.
base::Result<std::string> GroupId(std::string_view name);

// The credentials a connection's context carries; null when it has none.
CredentialsRef HasCredentials(const base::Context& ctx);

// The context with the connection's credentials stored where HasCredentials
// finds them (under a key only this namespace can make).
base::Context ContextWithCredentials(const base::Context& ctx, CredentialsRef credentials);

}  // namespace authentication::localpeer
