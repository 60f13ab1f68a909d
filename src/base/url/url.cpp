/*
 * Parses, prints, resolves and escapes URLs. Parse cuts the fragment off and ParseInternal takes
 * the rest apart in a fixed order: scheme, query, authority, path. Decoded text goes into the
 * URL's fields, and the raw form of a path or fragment is kept only where escaping the decoded
 * text would not give it back; String relies on this to print a URL as it was read. Escape and
 * Unescape both take a Mode, and ShouldEscape alone holds the rules of each part. Query strings
 * and lexical path cleaning stand apart from the URL's own fields.
 */
#include "base/url/url.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"

namespace base::url {
namespace {

// The part of a URL a text belongs to. It decides which bytes may stand as they are, since a byte
// that is harmless in one part is a separator in another.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(unsigned char c) {
  return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9');
}

bool IsHex(unsigned char c) { return IsHexDigit(c); }

// The value of a digit IsHex accepted.
unsigned char Unhex(unsigned char c) { return static_cast<unsigned char>(HexDigitValue(c)); }

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Letters and digits never need escaping and bytes from 0x80 up always do, whatever the mode; the
// steps between settle the ASCII punctuation.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      // Colons and brackets stay because the host field holds the port and IPv6 literals too, as
      // in "[::1]:80".
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath:
          // A "/" is kept because a path holds its own separators; a bare "?" would begin the
          // query.
          return c == '?';
        case Mode::kPathSegment:
          // In a single segment "/" must be escaped as well, or "a/b" would turn into two
          // segments.
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          // These would move the borders of the userinfo: ":" begins the password, "@" the host,
          // "/" and "?" end the authority.
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  // Taken as unsigned, so that c >> 4 is an index of 0..15 for bytes from 0x80 up as well. The
  // byte 0xE9 becomes "%E9".
  for (unsigned char c : s) {
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, mode)) {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Result<std::string> Unescape(std::string_view s, Mode mode) {
  // The first pass checks the whole text and the second decodes it without further checks, so
  // every rule about what is refused belongs in this loop.
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c == '%') {
      // An escape needs two hex digits after the "%". The error carries up to three bytes from
      // there, fewer when the text ends early.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return std::unexpected(MakeError<EscapeError>(std::string(s.substr(i, 3))));
      }
      // A first digit below 8 means an ASCII byte, which a host must write plainly: "%41" is
      // refused, "%C3%A9" is accepted. "%25" is the one exception.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return std::unexpected(MakeError<EscapeError>(std::string(s.substr(i, 3))));
      }
      if (mode == Mode::kZone) {
        // An escape in a zone may stand for a byte a host could hold as it
        // is, or for a non-ASCII byte (which String writes escaped), so
        // that what String writes parses again.
        unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        // For example "%20" passes as a space, while "%2F" is refused because a host may not hold
        // "/".
        if (s.substr(i, 3) != "%25" && v != ' ' && v < 0x80 && ShouldEscape(v, Mode::kHost)) {
          return std::unexpected(MakeError<EscapeError>(std::string(s.substr(i, 3))));
        }
      }
      i += 3;
    } else {
      // ASCII that would need escaping in a host is refused when it stands there bare; bytes from
      // 0x80 up are let through.
      if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
        return std::unexpected(MakeError<InvalidHostError>(std::string(s.substr(i, 1))));
      }
      ++i;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out += static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      // With the loop's own step this passes all three bytes of the escape.
      i += 2;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Whether s is an acceptable escaped form (sub-delims and brackets allowed).
bool ValidEncoded(std::string_view s, Mode mode) {
  // A "%" is accepted without looking at the digits after it; EscapedPath and EscapedFragment
  // unescape the text next, which finds a broken escape.
  for (unsigned char c : s) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

bool ContainsCTLByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would count
    // as control characters.
    auto b = static_cast<unsigned char>(ch);
    return b < ' ' || b == 0x7f;
  });
}

// Takes the text from the colon on: "", ":" and ":8080" all pass. The digits are not checked
// against a range.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Runs on the text before unescaping, so a space or a non-ASCII byte must already be written as an
// escape. "@" is allowed because ParseAuthority splits at the last one.
bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Both are views into the text given to GetScheme and must not outlive it. An empty scheme means
// there was none, and rest is then the whole text.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

Result<SchemeSplit> GetScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z')) continue;
    if (('0' <= c && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme must begin with a letter, so "1a:b" has none.
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected(New("missing protocol scheme"));
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    return SchemeSplit{{}, raw};
  }
  return SchemeSplit{{}, raw};
}

Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    // Brackets enclose an IPv6 literal full of colons, so the port is looked for only after the
    // closing one.
    auto i = host.rfind(']');
    if (i == std::string_view::npos) return std::unexpected(New("missing ']' in host"));
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) {
      return std::unexpected(Errorf("invalid port %q after host", colon_port));
    }
    auto zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      // The zone has looser rules than the address around it, so the three pieces are decoded
      // apart. "[fe80::1%25en0]:80" is cut into "[fe80::1", "%25en0" and "]:80" and gives
      // "[fe80::1%en0]:80".
      auto h1 = QK_TRY(Unescape(host.substr(0, zone), Mode::kHost));
      auto h2 = QK_TRY(Unescape(host.substr(zone, i - zone), Mode::kZone));
      auto h3 = QK_TRY(Unescape(host.substr(i), Mode::kHost));
      return h1 + h2 + h3;
    }
  } else if (auto i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) {
      return std::unexpected(Errorf("invalid port %q after host", colon_port));
    }
  }
  return Unescape(host, Mode::kHost);
}

base::Error ParseAuthority(std::string_view authority, URL& u) {
  // The last "@" ends the userinfo, so "a@b@h" has the user "a@b" and the host "h".
  auto at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  u.host = std::move(*host);
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return New("net/url: invalid userinfo");
  // The first colon divides name and password, and later ones belong to the password: "u:p:q"
  // gives "u" and "p:q". Splitting before unescaping keeps a "%3A" inside the name.
  auto colon = userinfo.find(':');
  if (colon == std::string_view::npos) {
    auto name = Unescape(userinfo, Mode::kUserPassword);
    if (!name) return name.error();
    u.user = User(std::move(*name));
  } else {
    auto name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
    if (!name) return name.error();
    auto password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password) return password.error();
    u.user = UserPassword(std::move(*name), std::move(*password));
  }
  return {};
}

// With via_request the text must be "*", a rooted path or a URL with a scheme, and a leading "//"
// without a scheme is a path and not a host. Any fragment must already be cut off, since "#" has
// no meaning here.
Result<URL> ParseInternal(std::string_view raw, bool via_request) {
  if (ContainsCTLByte(raw)) return std::unexpected(New("net/url: invalid control character in URL"));
  if (raw.empty() && via_request) return std::unexpected(New("empty url"));
  URL u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  auto split = QK_TRY(GetScheme(raw));
  u.scheme = ToLowerASCII(split.scheme);
  std::string_view rest = split.rest;
  // A single "?" at the very end is an empty query, which raw_query cannot tell from none, so
  // force_query records it. "/a?b?" takes the other branch and has the query "b?".
  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      // A rootless path after a scheme is opaque.
      u.opaque = std::string(rest);
      return u;
    }
    if (via_request) return std::unexpected(New("invalid URI for request"));
    std::string_view segment = rest.substr(0, rest.find('/'));
    // GetScheme found no valid scheme, yet a colon before the first "/" would look like one to
    // other readers, as in "1a:b".
    if (segment.find(':') != std::string_view::npos) {
      return std::unexpected(New("first path segment in URL cannot contain colon"));
    }
  }
  if ((!u.scheme.empty() || (!via_request && !rest.starts_with("///"))) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    QK_RETURN_IF_ERROR(ParseAuthority(authority, u));
  } else if (!u.scheme.empty() && rest.starts_with('/')) {
    // Remembers that "file:/x" came without "//", so that String does not add it.
    u.omit_host = true;
  }
  QK_RETURN_IF_ERROR(u.SetPath(rest));
  return u;
}

// Merges ref into base and removes "." and "..". From "/a/b" and "../c" it makes "/a/../c" and
// then "/c". An empty ref only cleans base.
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = std::string(base);
  } else if (ref[0] != '/') {
    auto i = base.rfind('/');
    // Drops what follows the last "/" of base, since a relative reference replaces the last
    // segment.
    full = std::string(base.substr(0, i == std::string_view::npos ? 0 : i + 1));
    full += ref;
  } else {
    full = std::string(ref);
  }
  if (full.empty()) return "";

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    auto slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view{};
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      // Cuts the last element from dst, leaving its leading "/" aside. With nothing left to cut
      // the result stays at the root, so extra ".." are ignored.
      std::string str = dst.substr(1);
      auto index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A path ending in a dot segment names a directory and keeps its slash: "/a/b/.." becomes "/a/".
  if (elem == "." || elem == "..") dst += '/';
  // A rooted path splits into an empty first element, which leaves a second "/" in front; one of
  // the two is dropped here.
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

std::string URLError::Message() const {
  return op + " " + Quote(url) + ": " + err.Message();
}

std::string EscapeError::Message() const { return "invalid URL escape " + Quote(escape); }

std::string InvalidHostError::Message() const {
  return "invalid character " + Quote(text) + " in host name";
}

std::string Userinfo::String() const {
  std::string s = Escape(username, Mode::kUserPassword);
  // password_set, not the text, decides about the colon, so a password that is present but empty
  // still prints as "name:".
  if (password_set) s += ":" + Escape(password, Mode::kUserPassword);
  return s;
}

Userinfo User(std::string username) { return Userinfo{std::move(username), {}, false}; }

Userinfo UserPassword(std::string username, std::string password) {
  return Userinfo{std::move(username), std::move(password), true};
}

// ---- Values -----------------------------------------------------------------

Values::Values(std::initializer_list<Map::value_type> init) : m_(init) {}

bool Values::Has(std::string_view key) const { return m_.find(key) != m_.end(); }

// A missing key and a key without values both give an empty string; Has or Find tells a missing
// key apart.
std::string Values::Get(std::string_view key) const {
  auto it = m_.find(key);
  if (it == m_.end() || it->second.empty()) return "";
  return it->second.front();
}

// The pointer leads into this object's own map, so it must not be used after the key is deleted or
// the object is gone.
const std::vector<std::string>* Values::Find(std::string_view key) const {
  auto it = m_.find(key);
  return it == m_.end() ? nullptr : &it->second;
}

// Replaces all earlier values of the key, where Add appends to them.
void Values::Set(std::string key, std::string value) {
  m_[std::move(key)] = std::vector<std::string>{std::move(value)};
}

void Values::Add(std::string key, std::string value) { m_[std::move(key)].push_back(std::move(value)); }

void Values::Del(std::string_view key) {
  auto it = m_.find(key);
  if (it != m_.end()) m_.erase(it);
}

// Keys come in the map's order and the values of a key in the order they were added: "1" and "2 3"
// under "a" give "a=1&a=2+3". A key with no values writes nothing.
std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, values] : m_) {
    std::string k = QueryEscape(key);
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

const base::Error ErrTooManyQueryPairs = New("too many query parameters");

// Skips a pair it cannot read and goes on, so the result holds the good pairs along with the first
// error met. Later errors do not replace that one.
ParsedQuery ParseQueryLenient(std::string_view query) {
  ParsedQuery out;
  std::size_t pairs = 0;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view key = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (key.find(';') != std::string_view::npos) {
      if (!out.err) out.err = New("invalid semicolon separator in query");
      continue;
    }
    if (key.empty()) continue;
    // Counted before decoding, so a pair with a broken escape uses up the limit, while empty pairs
    // and those with a semicolon do not. Pairs read before the limit are kept.
    if (++pairs > kMaxQueryPairs) {
      if (!out.err) out.err = Errorf("%w (more than %d)", ErrTooManyQueryPairs, kMaxQueryPairs);
      break;
    }
    // Stays empty without "=", so "a" and "a=" read the same.
    std::string_view value;
    if (auto eq = key.find('='); eq != std::string_view::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    auto k = QueryUnescape(key);
    if (!k) {
      if (!out.err) out.err = k.error();
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v) {
      if (!out.err) out.err = v.error();
      continue;
    }
    out.values.Add(std::move(*k), std::move(*v));
  }
  return out;
}

// The strict form: any error discards the pairs that were read well.
Result<Values> ParseQuery(std::string_view query) {
  auto parsed = ParseQueryLenient(query);
  if (parsed.err) return std::unexpected(parsed.err);
  return std::move(parsed.values);
}

// ---- URL --------------------------------------------------------------------

base::Error URL::SetPath(std::string_view escaped) {
  auto p = Unescape(escaped, Mode::kPath);
  if (!p) return p.error();
  path = std::move(*p);
  // "/a%20b" decodes to "/a b", which escapes back to the same text, so no raw form is needed.
  // "/a%2Fb" decodes to "/a/b" and would lose its escape, so the raw text is kept.
  if (Escape(path, Mode::kPath) == escaped) {
    raw_path.clear();
  } else {
    raw_path = std::string(escaped);
  }
  return {};
}

base::Error URL::SetFragment(std::string_view escaped) {
  auto f = Unescape(escaped, Mode::kFragment);
  if (!f) return f.error();
  fragment = std::move(*f);
  if (Escape(fragment, Mode::kFragment) == escaped) {
    raw_fragment.clear();
  } else {
    raw_fragment = std::string(escaped);
  }
  return {};
}

std::string URL::EscapedPath() const {
  // The raw form is only a hint: it is used while it still decodes to path, so code that assigns
  // path directly need not clear raw_path.
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto p = Unescape(raw_path, Mode::kPath);
    if (p && *p == path) return raw_path;
  }
  // Escape would turn the bare "*" of a request into "%2A".
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::kFragment)) {
    auto f = Unescape(raw_fragment, Mode::kFragment);
    if (f && *f == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::kFragment);
}

std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf += ':';
  }
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    bool authority = false;
    if (!scheme.empty() || !host.empty() || user) {
      if (omit_host && host.empty() && !user) {
        // "scheme:/path" keeps its empty authority out.
      } else {
        // With neither host, user nor path the "//" is left out, so a bare scheme prints as
        // "http:".
        if (!host.empty() || !path.empty() || user) {
          buf += "//";
          authority = true;
        }
        if (user) {
          buf += user->String();
          buf += '@';
        }
        if (!host.empty()) buf += Escape(host, Mode::kHost);
      }
    }
    std::string p = EscapedPath();
    // Keeps a rootless path from running into the host: "h" and "x" print as "h/x".
    if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
    // Without an authority a path beginning with "//" would read as one
    // ("//evil.example/x" is a host); "/." keeps it a path.
    if (!authority && p.starts_with("//")) buf += "/.";
    if (buf.empty()) {
      // A first segment with ":" would read as a scheme.
      std::string_view segment = std::string_view(p).substr(0, p.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  if (force_query || !raw_query.empty()) {
    buf += '?';
    buf += raw_query;
  }
  if (!fragment.empty()) {
    buf += '#';
    buf += EscapedFragment();
  }
  return buf;
}

std::string URL::Redacted() const {
  // password_set decides here too, so a password that is set but empty is masked as well.
  if (!user || !user->password_set) return String();
  URL copy = *this;
  copy.user->password = "xxxxx";
  return copy.String();
}

namespace {
// "[::1]:80" gives "::1" and "80". In "[::1]" the text after the last colon is "1]", which is no
// port, so the whole is the host and only loses its brackets.
std::pair<std::string, std::string> SplitHostPort(std::string_view host_port) {
  std::string_view host = host_port;
  std::string_view port;
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(port)};
}
}  // namespace

std::string URL::Hostname() const { return SplitHostPort(host).first; }

std::string URL::Port() const { return SplitHostPort(host).second; }

std::string URL::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    // A request line needs a target, so an empty path is written as the root.
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

// Drops the error, so broken pairs are silently absent; ParseQuery on raw_query reports them.
Values URL::Query() const { return ParseQueryLenient(raw_query).values; }

Result<URL> URL::Parse(std::string_view ref) const {
  auto r = QK_TRY(url::Parse(ref));
  return ResolveReference(r);
}

URL URL::ResolveReference(const URL& ref) const {
  URL u = ref;
  if (ref.scheme.empty()) u.scheme = scheme;
  // A reference with a scheme, host or user of its own takes nothing more from the base; only the
  // dot segments of its path are resolved.
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    (void)u.SetPath(ResolvePath(ref.EscapedPath(), ""));
    return u;
  }
  if (!ref.opaque.empty()) {
    u.user.reset();
    u.host.clear();
    u.path.clear();
    return u;
  }
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    u.raw_query = raw_query;
    // A reference that is only "#f" thus keeps the base's query but its own fragment.
    if (ref.fragment.empty()) {
      u.fragment = fragment;
      u.raw_fragment = raw_fragment;
    }
  }
  if (ref.path.empty() && !opaque.empty()) {
    u.opaque = opaque;
    u.user.reset();
    u.host.clear();
    u.path.clear();
    return u;
  }
  u.host = host;
  u.user = user;
  (void)u.SetPath(ResolvePath(EscapedPath(), ref.EscapedPath()));
  return u;
}

Result<URL> Parse(std::string_view raw) {
  std::string_view u = raw;
  std::string_view frag;
  // The fragment goes first, so that a "?" or "/" inside it is not taken for a query or a path.
  auto hash = raw.find('#');
  if (hash != std::string_view::npos) {
    u = raw.substr(0, hash);
    frag = raw.substr(hash + 1);
  }
  auto parsed = ParseInternal(u, false);
  if (!parsed) return std::unexpected(MakeError<URLError>("parse", std::string(u), parsed.error()));
  // A bare "#" at the end leaves no trace: "/a#" parses like "/a".
  if (frag.empty()) return parsed;
  if (auto err = parsed->SetFragment(frag)) {
    return std::unexpected(MakeError<URLError>("parse", std::string(raw), err));
  }
  return parsed;
}

Result<URL> ParseRequestURI(std::string_view raw) {
  auto parsed = ParseInternal(raw, true);
  if (!parsed) return std::unexpected(MakeError<URLError>("parse", std::string(raw), parsed.error()));
  return parsed;
}

// Escapes for one segment, so "a/b" becomes "a%2Fb" and cannot add a level to the path.
std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }

Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPathSegment); }

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Mode::kQueryComponent); }

// Escapes everything but letters, digits and "-._~". Unlike QueryEscape it writes a space as "%20"
// and not "+".
std::string StrictEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

// Works on the text alone, in one pass: "a//b/./c" gives "a/b/c" and "a/../../b" gives "../b".
// Nothing is unescaped, so "%2E" is an ordinary element.
std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::string out;
  out.reserve(p.size());
  if (rooted) out += '/';
  std::size_t r = rooted ? 1 : 0;
  std::size_t dotdot = out.size();  // where ".." must stop backtracking
  while (r < p.size()) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == p.size() || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == p.size() || p[r + 2] == '/')) {
      // The condition above may read p[r + 1], because a "." that ends the path was already taken
      // by the branch before it.
      r += 2;
      // Removes the last element with its slash: "/a/b" is cut to "/a". At the root of a rooted
      // path there is nothing to remove, and the ".." is dropped.
      if (out.size() > dotdot) {
        auto w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Moves the stop past the ".." just written, so that the next one is added after it and
        // does not cancel it.
        dotdot = out.size();
      }
    } else {
      // The root's own "/" already separates the first element, so none is added there.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      while (r < p.size() && p[r] != '/') out += p[r++];
    }
  }
  if (out.empty()) return ".";
  return out;
}

namespace {
// A template because the two JoinPath overloads hold different element types, which both convert
// to string_view.
template <class Range>
std::string JoinRange(const Range& elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    // Skips empty elements only at the front, where the added "/" would make a relative path
    // rooted. A later one just doubles a slash, which CleanPath removes.
    if (e.empty() && !any) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  // Joining nothing gives an empty text, where CleanPath would give ".".
  if (!any) return "";
  return CleanPath(joined);
}
}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> elems) { return JoinRange(elems); }

std::string JoinPath(std::span<const std::string> elems) { return JoinRange(elems); }

}  // namespace base::url
