/*
 * Parses and writes media types, Accept lists and Content-Disposition values, and looks up the
 * type of a file extension. Parsing works on string views: each Consume helper takes a piece off
 * the front and returns the unread rest, and signals failure by handing its input back as the
 * rest. ParseMediaType repeats this until the text is used up, then joins RFC 2231 pieces in a
 * second pass. Both Accept functions split on commas and send each part through ParseAcceptPart,
 * which builds on ParseMediaType.
 */
#include "base/http/mime.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "base/format.h"
#include "base/strings.h"
#include "base/url/url.h"

namespace base::http {
namespace {

bool IsTSpecial(unsigned char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }

// The unsigned parameter makes bytes from 0x80 up fail the upper bound instead of turning
// negative. '*' passes, so a name like title*0* is read as one token.
bool IsTokenChar(unsigned char c) { return c > 0x20 && c < 0x7f && !IsTSpecial(c); }

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsTokenChar(c); });
}

std::string_view TrimLeft(std::string_view s) { return TrimLeftFunc(s, IsSpace); }

// The leading token of s and what follows it.
std::pair<std::string_view, std::string_view> ConsumeToken(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsTokenChar(s[i])) ++i;
  return {s.substr(0, i), s.substr(i)};
}

// A token or a quoted string; on failure the value is empty and rest is v.
std::pair<std::string, std::string_view> ConsumeValue(std::string_view v) {
  if (v.empty()) return {"", v};
  if (v[0] != '"') {
    auto [tok, rest] = ConsumeToken(v);
    return {std::string(tok), rest};
  }
  std::string buf;
  for (std::size_t i = 1; i < v.size(); ++i) {
    char r = v[i];
    // An empty quoted string also gives an empty value, but its rest is shorter than v, which
    // tells it apart from a failure.
    if (r == '"') return {buf, v.substr(i + 1)};
    // A backslash before anything but a special is taken literally, as
    // some clients send unescaped Windows paths.
    if (r == '\\' && i + 1 < v.size() && IsTSpecial(v[i + 1])) {
      buf += v[i + 1];
      ++i;
      continue;
    }
    if (r == '\r' || r == '\n') return {"", v};
    buf += r;
  }
  // The closing quote never came, so nothing counts as consumed.
  return {"", v};
}

// One parsed parameter. An empty key means failure; rest is a view into the caller's text and
// lives no longer than that text.
struct Param {
  std::string key;
  std::string value;
  std::string_view rest;
};

// Takes one ";name=value" off the front, allowing blanks around ';' and '='. Each failure returns
// v untouched, so the caller can still see the semicolon it stopped at.
Param ConsumeMediaParam(std::string_view v) {
  std::string_view rest = TrimLeft(v);
  if (!rest.starts_with(';')) return {"", "", v};
  rest = TrimLeft(rest.substr(1));
  auto [param, after] = ConsumeToken(rest);
  if (param.empty()) return {"", "", v};
  rest = TrimLeft(after);
  if (!rest.starts_with('=')) return {"", "", v};
  rest = TrimLeft(rest.substr(1));
  auto [value, rest2] = ConsumeValue(rest);
  if (value.empty() && rest2 == rest) return {"", "", v};
  return {ToLowerASCII(param), value, rest2};
}

// Accepts "type/subtype" or a lone token such as "attachment"; callers that need the slash must
// check for it themselves, as ParseAcceptPart does.
base::Error CheckMediaType(std::string_view s) {
  auto [typ, rest] = ConsumeToken(s);
  if (typ.empty()) return New("mime: no media type");
  if (rest.empty()) return {};
  if (!rest.starts_with('/')) return New("mime: expected slash after first token");
  auto [subtype, rest2] = ConsumeToken(rest.substr(1));
  if (subtype.empty()) return New("mime: expected token after slash");
  if (!rest2.empty()) return New("mime: unexpected content after media subtype");
  return {};
}

// Appends to out as it goes, so on failure out still holds what was decoded before the bad escape.
bool PercentHexUnescape(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    auto hex = [](char c) -> int {
      if ('0' <= c && c <= '9') return c - '0';
      if ('a' <= c && c <= 'f') return c - 'a' + 10;
      if ('A' <= c && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Two digits must follow: "%41" passes as 2 < 3, "%4" fails as 2 >= 2.
    if (i + 2 >= s.size()) return false;
    int hi = hex(s[i + 1]);
    int lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return true;
}

// RFC 2231 "charset'lang'value"; only UTF-8 and US-ASCII are understood.
bool Decode2231(std::string_view v, std::string& out) {
  // For "utf-8'en'a%20b" the quotes are at 5 and 8; the language between them is skipped and "a b"
  // comes out.
  auto q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  auto q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = ToLowerASCII(v.substr(0, q1));
  if (charset != "us-ascii" && charset != "utf-8") return false;
  return PercentHexUnescape(v.substr(q2 + 1), out);
}

}  // namespace

Result<MediaType> ParseMediaType(std::string_view v) {
  std::string_view base = v.substr(0, v.find(';'));
  MediaType mt;
  mt.type = std::string(TrimSpace(ToLowerASCII(base)));
  QK_RETURN_IF_ERROR(CheckMediaType(mt.type));
  // Names with a '*' wait here, grouped by the part before it, because pieces may arrive in any
  // order: title*1 and title*0 both go under "title", keyed by their full names.
  std::map<std::string, std::map<std::string, std::string>> continuation;
  v = v.substr(base.size());
  while (!v.empty()) {
    v = TrimLeft(v);
    if (v.empty()) break;
    Param p = ConsumeMediaParam(v);
    if (p.key.empty()) {
      if (TrimSpace(p.rest) == ";") break;  // a trailing semicolon is fine
      return std::unexpected(New("mime: invalid media parameter"));
    }
    std::map<std::string, std::string>* pmap = &mt.params;
    if (auto star = p.key.find('*'); star != std::string::npos) pmap = &continuation[p.key.substr(0, star)];
    // Repeating a name with the same value is accepted; only a differing value is an error.
    if (auto it = pmap->find(p.key); it != pmap->end() && it->second != p.value) {
      return std::unexpected(New("mime: duplicate parameter name"));
    }
    (*pmap)[p.key] = p.value;
    v = p.rest;
  }
  for (const auto& [key, pieces] : continuation) {
    // The unnumbered form "title*" wins over numbered pieces and replaces a plain "title". If it
    // can't be decoded, the plain value, if any, stays.
    if (auto it = pieces.find(key + "*"); it != pieces.end()) {
      std::string dec;
      if (Decode2231(it->second, dec)) mt.params[key] = dec;
      continue;
    }
    std::string buf;
    bool valid = false;
    // Joins pieces from 0 up to the first gap: title*0=ab and title*1=cd give "abcd", while a
    // title*3 after them is ignored.
    for (int n = 0;; ++n) {
      std::string simple = key + "*" + std::to_string(n);
      if (auto it = pieces.find(simple); it != pieces.end()) {
        valid = true;
        buf += it->second;
        continue;
      }
      auto it = pieces.find(simple + "*");
      if (it == pieces.end()) break;
      valid = true;
      std::string dec;
      // Only piece 0 carries the charset and language prefix; later encoded pieces are bare
      // percent-encoded text.
      if (n == 0) {
        if (Decode2231(it->second, dec)) buf += dec;
      } else {
        PercentHexUnescape(it->second, dec);
        buf += dec;
      }
    }
    if (valid) mt.params[key] = buf;
  }
  return mt;
}

// An invalid type or parameter name makes the whole result empty, even when part of it is already
// built. The order of parameters is that of the map.
std::string FormatMediaType(std::string_view t, const std::map<std::string, std::string>& params) {
  std::string b;
  if (auto slash = t.find('/'); slash == std::string_view::npos) {
    if (!IsToken(t)) return "";
    b += ToLowerASCII(t);
  } else {
    if (!IsToken(t.substr(0, slash)) || !IsToken(t.substr(slash + 1))) return "";
    b += ToLowerASCII(t);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const auto& [attribute, value] : params) {
    b += "; ";
    if (!IsToken(attribute)) return "";
    b += ToLowerASCII(attribute);
    // Control characters other than tab, and bytes outside ASCII, can't go in a quoted string here
    // and need the encoded form.
    bool need_enc = std::any_of(value.begin(), value.end(), [](char ch) {
      auto c = static_cast<unsigned char>(ch);
      return (c < ' ' || c > '~') && c != '\t';
    });
    if (need_enc) {
      b += "*=utf-8''";
      for (unsigned char ch : value) {
        // Stricter than the test above: once a value is encoded, its spaces and specials are
        // escaped too. The unsigned ch keeps the kHex index within 0 to 15.
        if (ch <= ' ' || ch >= 0x7f || ch == '*' || ch == '\'' || ch == '%' || IsTSpecial(ch)) {
          b += '%';
          b += kHex[ch >> 4];
          b += kHex[ch & 15];
        } else {
          b += static_cast<char>(ch);
        }
      }
      continue;
    }
    b += '=';
    // An empty value is not a token, so it is written as a pair of quotes.
    if (IsToken(value)) {
      b += value;
      continue;
    }
    b += '"';
    for (char ch : value) {
      if (ch == '"' || ch == '\\') b += '\\';
      b += ch;
    }
    b += '"';
  }
  return b;
}

std::string TypeByExtension(std::string_view ext) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".gif", "image/gif"},
      {".gz", "application/gzip"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  auto it = kTypes.find(ext);
  // Lower-casing happens only after the exact lookup misses, so ".PNG" takes two lookups and
  // ".png" one.
  if (it == kTypes.end()) it = kTypes.find(ToLowerASCII(ext));
  return it == kTypes.end() ? "" : it->second;
}

namespace {

// Parses one comma-separated part and moves q out of the parameters into the entry; without a q
// the entry keeps its default of 1.
Result<AcceptEntry> ParseAcceptPart(std::string_view part) {
  if (TrimSpace(part).empty()) return std::unexpected(New("mime: no media type"));
  auto mt = QK_TRY(ParseMediaType(part));
  if (mt.type.find('/') == std::string::npos) {
    return std::unexpected(Errorf("mime: expected slash after first token in %q", std::string(TrimSpace(part))));
  }
  AcceptEntry entry;
  if (auto it = mt.params.find("q"); it != mt.params.end()) {
    char* end = nullptr;
    double q = std::strtod(it->second.c_str(), &end);
    // The whole value must be a number from 0 to 1. Writing !(q >= 0) instead of q < 0 also
    // rejects NaN, for which every ordered comparison is false.
    if (end == it->second.c_str() || *end != '\0' || !(q >= 0) || q > 1) {
      return std::unexpected(Errorf("mime: invalid quality %q", it->second));
    }
    entry.q = q;
    mt.params.erase(it);
  }
  entry.media = std::move(mt);
  return entry;
}

}  // namespace

// A blank header gives an empty list, but a blank part fails: after "a/b," the loop runs once more
// on "" and returns the error.
Result<std::vector<AcceptEntry>> ParseAccept(std::string_view accept) {
  std::vector<AcceptEntry> out;
  if (TrimSpace(accept).empty()) return out;
  while (true) {
    auto comma = accept.find(',');
    out.push_back(QK_TRY(ParseAcceptPart(accept.substr(0, comma))));
    if (comma == std::string_view::npos) break;
    accept = accept.substr(comma + 1);
  }
  return out;
}

// Parses part by part instead of calling ParseAccept, because an early match must return before a
// later malformed part is seen.
Result<bool> AcceptsMediaType(std::string_view accept, std::string_view type) {
  if (TrimSpace(accept).empty()) return false;
  std::string want = ToLowerASCII(type);
  while (true) {
    auto comma = accept.find(',');
    auto entry = QK_TRY(ParseAcceptPart(accept.substr(0, comma)));
    if (entry.media.type == want) return true;
    if (comma == std::string_view::npos) return false;
    accept = accept.substr(comma + 1);
  }
}

std::string FormatContentDisposition(std::string_view disposition, std::string_view filename) {
  std::string out(disposition);
  if (filename.empty()) return out;
  out += "; filename=";
  out += QuoteToASCII(filename);
  out += "; filename*=UTF-8''";
  out += url::StrictEscape(filename);
  return out;
}

}  // namespace base::http
