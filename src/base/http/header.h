// HTTP header fields: multi-valued, keys in canonical form ("content-type"
// is kept as "Content-Type").
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::http {

// "content-type" -> "Content-Type". A key holding a byte that is not allowed
// in a field name (a space, say) is returned unchanged.
std::string CanonicalHeaderKey(std::string_view key);

// Field-name bytes (RFC 9110 token) only, and not empty.
bool ValidHeaderFieldName(std::string_view name);
// No CR, LF, NUL or other control byte except horizontal tab.
bool ValidHeaderFieldValue(std::string_view value);

class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  Header() = default;
  Header(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

  // The first value of the key; "" when absent.
  std::string Get(std::string_view key) const;
  // Every value of the key in order; empty when absent.
  std::span<const std::string> Values(std::string_view key) const;
  bool Has(std::string_view key) const;
  void Add(std::string_view key, std::string value);
  void Set(std::string_view key, std::string value);
  void Del(std::string_view key);

  // Checks every field name and value; the first bad one fails with
  // "http: invalid header field name %q" or "http: invalid header field
  // value for %q".
  base::Error Validate() const;

  // "Key: value\r\n" per value, keys sorted.
  std::string Wire() const;

  bool empty() const { return m_.empty(); }
  std::size_t size() const { return m_.size(); }
  Map::const_iterator begin() const { return m_.begin(); }
  Map::const_iterator end() const { return m_.end(); }
  // Direct access; keys put here bypass canonicalisation.
  Map& map() { return m_; }
  const Map& map() const { return m_; }
  friend bool operator==(const Header&, const Header&) = default;

 private:
  Map m_;
};

}  // namespace base::http
