// The key store of this process, standing in for a system keychain: items
// are keys with attribute dictionaries, found by queries that list the
// attributes an item must have. It lives in memory only; nothing reaches
// the disk, and a new run starts empty.
#pragma once

#include <cstdint>
#include <optional>

#include "base/x509/x509.h"
#include "local/error.h"

namespace local::keychain {

// The statuses of the store, as the platform numbers them.
inline constexpr int64_t errSecSuccess = 0;
inline constexpr int64_t errSecItemNotFound = -25300;

// The query key that deletes every match rather than the first, and its
// value.
inline constexpr std::string_view kMatchLimit = "matchLimit";
inline constexpr std::string_view kMatchLimitAll = "all";

// Adds a private key under the attributes.
void Add(Dictionary attributes, base::x509::PrivateKey key);
// Deletes the first item holding every entry of the query (all of them
// with kMatchLimit = kMatchLimitAll): errSecSuccess, or errSecItemNotFound
// when none matched.
int64_t Delete(const Dictionary& query);
// The stored private key whose public half is key; none when no key is.
std::optional<base::x509::PrivateKey> PrivateKeyFor(const base::x509::PublicKey& key);

}  // namespace local::keychain
