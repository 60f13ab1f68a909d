// The notary's keys in the key store.
#include <string>
#include <vector>

#include "base/format.h"
#include "local/keychain.h"
#include "local/notary.h"

namespace local {

namespace {

// The identifier is read at each call, so keys are found again only while BundleIdentifier has the
// value it had when they were made.
std::vector<uint8_t> tag() {
  std::string id = BundleIdentifier.Get();
  return std::vector<uint8_t>(id.begin(), id.end());
}

}  // namespace

Dictionary KIVOQKLNotary::keyQuery() {
  return Dictionary{
      {"class", std::string("key")},
      {"type", std::string("RSA")},
      {"keyClass", std::string("private")},
      {"tag", tag()},
  };
}

base::Error KIVOQKLNotary::createKeysPublic(base::x509::PublicKey& publicKey, base::x509::PrivateKey& privateKey) {
  // Type and tag are taken from keyQuery, so the stored attributes agree with what later queries
  // ask for.
  Dictionary query = keyQuery();
  Dictionary attributes{
      {"type", query["type"]},
      {"tag", query["tag"]},
      {"size", int64_t{2048}},
      {"label", base::Sprintf("%s (%s)", BundleIdentifier.Get(), "Client certificate key")},
      {"comment", std::string("This is safe to delete. A key will be recreated as needed.")},
      {"description", std::string("Client certificate key")},
      {"permanent", true},
  };
  // The size must match the "size" attribute above. If generation fails, nothing has been stored
  // and both output parameters are untouched.
  auto key = base::x509::GenerateRSAKey(2048);
  if (!key) return key.error();
  // What the store records of every key it keeps: its class and key class.
  attributes["class"] = std::string("key");
  attributes["keyClass"] = std::string("private");
  keychain::Add(std::move(attributes), *key);
  privateKey = *key;
  publicKey = key->Public();
  return {};
}

base::Error KIVOQKLNotary::deleteKeys() {
  Dictionary query = keyQuery();
  // Without key class and type the query matches on class "key" and the tag, so it covers more
  // than the RSA private keys that keyQuery describes.
  query.erase("keyClass");
  query.erase("type");
  query[std::string(keychain::kMatchLimit)] = std::string(keychain::kMatchLimitAll);
  int64_t status = keychain::Delete(query);
  // Finding nothing counts as success, so the first notary in an empty store logs no deletion
  // error.
  if (status == keychain::errSecSuccess || status == keychain::errSecItemNotFound) return {};
  return MakeError(NSOSStatusErrorDomain, status, {{"call", std::string("SecItemDelete")}});
}

}  // namespace local
