#include "local/keychain.h"

#include <mutex>
#include <vector>

#include "base/reflect/equal.h"

namespace local::keychain {

namespace {

struct Item {
  Dictionary attributes;
  base::x509::PrivateKey key;
};

struct Store {
  std::mutex mu;
  std::vector<Item> items;
};

Store& store() {
  static Store* s = new Store();  // lives as long as the process
  return *s;
}

bool matches(const Item& item, const Dictionary& query) {
  for (const auto& [key, value] : query) {
    if (key == kMatchLimit) continue;
    auto it = item.attributes.find(key);
    if (it == item.attributes.end() || !base::reflect::DeepEqual(it->second, value)) return false;
  }
  return true;
}

}  // namespace

void Add(Dictionary attributes, base::x509::PrivateKey key) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  s.items.push_back(Item{std::move(attributes), std::move(key)});
}

int64_t Delete(const Dictionary& query) {
  auto limit = query.find(std::string(kMatchLimit));
  bool all = limit != query.end() && limit->second.As<std::string>() && *limit->second.As<std::string>() == kMatchLimitAll;
  Store& s = store();
  std::lock_guard lock(s.mu);
  size_t removed = 0;
  for (auto it = s.items.begin(); it != s.items.end();) {
    if (matches(*it, query) && (all || removed == 0)) {
      it = s.items.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed == 0 ? errSecItemNotFound : errSecSuccess;
}

std::optional<base::x509::PrivateKey> PrivateKeyFor(const base::x509::PublicKey& key) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  for (const Item& item : s.items)
    if (!key.Empty() && item.key.Public().Equal(key)) return item.key;
  return std::nullopt;
}

}  // namespace local::keychain
