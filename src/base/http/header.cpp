/*
 * Stores header fields in a sorted map whose keys are put in canonical form on each lookup and
 * change, so names match whatever their case. Add and Set accept any bytes; Validate is the
 * separate check to make before Wire, which writes names and values unescaped, so a CR or LF in
 * one would start a new line.
 */
#include "base/http/header.h"

#include "base/format.h"

namespace base::http {
namespace {

bool IsTokenByte(unsigned char c) {
  if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view key) {
  for (unsigned char c : key) {
    if (!IsTokenByte(c)) return std::string(key);
  }
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && 'a' <= c && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && 'A' <= c && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // A capital is due at the start and after each hyphen: "x-REQUEST-id" becomes "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

bool ValidHeaderFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenByte(c)) return false;
  }
  return true;
}

bool ValidHeaderFieldValue(std::string_view value) {
  // Being unsigned, bytes from 0x80 up are above ' ' and pass; as signed chars they would be
  // refused.
  for (unsigned char c : value) {
    if ((c < ' ' && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

Header::Header(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  for (const auto& [k, v] : fields) Add(k, std::string(v));
}

std::string Header::Get(std::string_view key) const {
  auto v = Values(key);
  return v.empty() ? "" : v.front();
}

// The span points into the map's own vector, so changing or deleting that key invalidates it.
std::span<const std::string> Header::Values(std::string_view key) const {
  auto it = m_.find(CanonicalHeaderKey(key));
  if (it == m_.end()) return {};
  return it->second;
}

bool Header::Has(std::string_view key) const { return m_.find(CanonicalHeaderKey(key)) != m_.end(); }

void Header::Add(std::string_view key, std::string value) {
  m_[CanonicalHeaderKey(key)].push_back(std::move(value));
}

void Header::Set(std::string_view key, std::string value) {
  m_[CanonicalHeaderKey(key)] = std::vector<std::string>{std::move(value)};
}

void Header::Del(std::string_view key) {
  auto it = m_.find(CanonicalHeaderKey(key));
  if (it != m_.end()) m_.erase(it);
}

base::Error Header::Validate() const {
  for (const auto& [k, values] : m_) {
    // Keys with bad bytes do get here, since CanonicalHeaderKey passes them through unchanged.
    if (!ValidHeaderFieldName(k)) return Errorf("http: invalid header field name %q", k);
    for (const auto& v : values) {
      if (!ValidHeaderFieldValue(v)) return Errorf("http: invalid header field value for %q", k);
    }
  }
  return {};
}

std::string Header::Wire() const {
  std::string out;
  for (const auto& [k, values] : m_) {
    for (const auto& v : values) {
      out += k;
      out += ": ";
      out += v;
      out += "\r\n";
    }
  }
  return out;
}

}  // namespace base::http
