/*
 * Compares peer identities, decides whether a peer is an authority and carries credentials in a
 * context. IsAuthority tries the cheap identity test first and turns to group names only when that
 * fails, through lookupGroup, which picks the function set by SetGroupLookup or else the system's
 * database. That function is the one piece of mutable shared state here, and lookupMu guards it.
 */
#include "authentication/localpeer/localpeer.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "base/user.h"

namespace authentication::localpeer {
namespace {

// The key of the credentials in a context; its text is "credentials".
struct credentialsKey {
  using Type = CredentialsRef;
};

const base::Error ErrUntrusted = base::New("untrusted");
const base::Error ErrNilCredentials = base::New("nil credentials");

std::mutex lookupMu;
// Being local to the function, the static is built on first use, so SetGroupLookup also works from
// another file's static initialiser.
GroupLookupFunc& lookupFunc() {
  static GroupLookupFunc f;
  return f;
}

base::Result<std::string> lookupGroup(std::string_view name) {
  GroupLookupFunc f;
  {
    // The function is copied under the lock and called after it is released, so a slow look-up
    // holds up nobody and may itself call SetGroupLookup without a deadlock.
    std::lock_guard lock(lookupMu);
    f = lookupFunc();
  }
  return f ? f(name) : LookupGroupId(name);
}

}  // namespace

bool Credentials::Equal(const Credentials& other) const {
  return Uid == other.Uid && Pid == other.Pid && Gids == other.Gids;
}

base::Error Credentials::IsEquivalent(const Credentials* other) const {
  if (other == nullptr) return ErrNilCredentials;
  if (other->Uid == Uid && other->Pid == Pid) return base::Error();
  return base::Errorf("uid(%q != %q) || pid(%d != %d)", other->Uid, Uid, other->Pid, Pid);
}

std::string Credentials::UniqueIdentifier() const { return Uid + "." + std::to_string(Pid); }

base::LogValue Credentials::LogValue() const { return base::LogValue::Group({{"uid", Uid}, {"pid", Pid}}); }

base::LogValue LogValueOf(const CredentialsRef& credentials) {
  return credentials ? credentials->LogValue() : base::LogValue::String("nil");
}

base::Result<std::string> LookupGroupId(std::string_view name) {
  auto g = QK_TRY(base::user::LookupGroup(name));
  return g.Gid;
}

base::Result<std::string> GroupId(std::string_view name) { return lookupGroup(name); }

void SetGroupLookup(GroupLookupFunc lookup) {
  std::lock_guard lock(lookupMu);
  lookupFunc() = std::move(lookup);
}

base::Error IsAuthority(const CredentialsRef& credentials) {
  if (!credentials) return ErrNilCredentials;
  if (credentials->Uid == std::to_string(::getuid()) && credentials->Pid == ::getpid()) return base::Error();
  // Answered before any look-up, so a missing group cannot replace "untrusted" with its own error.
  if (credentials->Gids.empty()) return ErrUntrusted;
  for (std::string_view name : {"wheel", "admin"}) {
    auto gid = lookupGroup(name);
    if (!gid) return gid.error();
    // With wheel as 0 and admin as 80, a peer in groups 20 and 80 fails the first round and passes
    // the second.
    if (std::ranges::find(credentials->Gids, *gid) != credentials->Gids.end()) return base::Error();
  }
  return ErrUntrusted;
}

CredentialsRef HasCredentials(const base::Context& ctx) {
  // Value gives a pointer to the stored reference, null when the key is absent; an absent entry
  // and a stored null reference both come out as null.
  const CredentialsRef* c = ctx.Value<credentialsKey>();
  return c ? *c : nullptr;
}

base::Context ContextWithCredentials(const base::Context& ctx, CredentialsRef credentials) {
  return base::WithValue<credentialsKey>(ctx, std::move(credentials));
}

}  // namespace authentication::localpeer
