// URLs, URL references and query values.
//
// Parsing and printing follow the usual web rules as the rest of the system
// expects them (RFC 3986 with the customary leniencies):
//
//   auto u = QK_TRY(base::url::Parse("https://user@[::1]:8443/a%2Fb?x=1#top"));
//   u.scheme;      // "https"
//   u.host;        // "[::1]:8443"  (Hostname() "::1", Port() "8443")
//   u.path;        // "/a/b"        (raw_path "/a%2Fb" keeps the escaping)
//   u.raw_query;   // "x=1"         (Query() decodes it)
//   u.String();    // "https://user@[::1]:8443/a%2Fb?x=1#top"
//
// A scheme followed by ":" and text that does not begin with "/" is opaque:
// "about:ui" has the scheme "about" and the opaque part "ui" (and an empty
// path), while "about:/ui" has the path "/ui".
//
// Values is an ordered multimap of query keys: keys sorted, the values of one
// key in the order they came. Encode writes keys in sorted order and a space
// as "+".
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::url {

// The error of Parse and ParseRequestURI: the operation, the text and why.
// Its message reads: parse "<text>": <cause>.
struct URLError : ErrorImpl {
  URLError(std::string op, std::string url, base::Error err)
      : op(std::move(op)), url(std::move(url)), err(std::move(err)) {}
  std::string op;   // "parse"
  std::string url;  // the text given
  base::Error err;  // the cause
  std::string Message() const override;
  base::Error Unwrap() const override { return err; }
};

// A malformed percent-escape: invalid URL escape "%zz".
struct EscapeError : ErrorImpl {
  explicit EscapeError(std::string escape) : escape(std::move(escape)) {}
  std::string escape;
  std::string Message() const override;
};

// A byte that may not appear in a host: invalid character " " in host name.
struct InvalidHostError : ErrorImpl {
  explicit InvalidHostError(std::string text) : text(std::move(text)) {}
  std::string text;
  std::string Message() const override;
};

// User name and optional password of a URL.
struct Userinfo {
  std::string username;
  std::string password;
  bool password_set = false;

  // "name" or "name:password", escaped for a URL.
  std::string String() const;
  friend bool operator==(const Userinfo&, const Userinfo&) = default;
};

Userinfo User(std::string username);
Userinfo UserPassword(std::string username, std::string password);

class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  Values() = default;
  // Out of line, like Has: the map's templates are compiled once, not at the
  // end of each of the some 140 units that include this header (0.03 s each).
  Values(std::initializer_list<Map::value_type> init);

  // The first value of the key; "" when there is none.
  std::string Get(std::string_view key) const;
  // The values of the key, in order; null when the key is absent (an
  // empty list is a present key).
  const std::vector<std::string>* Find(std::string_view key) const;
  bool Has(std::string_view key) const;
  void Set(std::string key, std::string value);
  void Add(std::string key, std::string value);
  void Del(std::string_view key);

  // "a=1&b=x+y": keys sorted, values in order, query-escaped.
  std::string Encode() const;

  bool empty() const { return m_.empty(); }
  std::size_t size() const { return m_.size(); }
  Map::const_iterator begin() const { return m_.begin(); }
  Map::const_iterator end() const { return m_.end(); }
  Map& map() { return m_; }
  const Map& map() const { return m_; }
  friend bool operator==(const Values&, const Values&) = default;

 private:
  Map m_;
};

// The most key-value pairs one query text may hold; past them a parse
// fails with ErrTooManyQueryPairs, wrapped in a text that names the bound
// ("too many query parameters (more than 10000)"), so that a form's reader
// refuses it as too large, as it refuses a form past its other bounds.
inline constexpr std::size_t kMaxQueryPairs = 10000;
extern const base::Error ErrTooManyQueryPairs;  // "too many query parameters"

// Parses "a=1&b=2&a=3": every pair in order, "+" as space. A bad escape, a
// ";" in a key or too many pairs fails with the first such error.
Result<Values> ParseQuery(std::string_view query);
// The same, keeping what parsed: pairs that fail are skipped and the first
// failure is reported next to the values.
struct ParsedQuery {
  Values values;
  base::Error err;
};
ParsedQuery ParseQueryLenient(std::string_view query);

class URL {
 public:
  std::string scheme;
  std::string opaque;             // the text after "scheme:" of an opaque URL
  std::optional<Userinfo> user;   // user name and password
  std::string host;               // host or host:port ("[::1]:80" for IPv6)
  std::string path;               // decoded path
  std::string raw_path;           // the escaped path when it differs from the default escaping
  bool omit_host = false;         // "scheme:" with an empty authority is written without "//"
  bool force_query = false;       // a "?" with an empty query
  std::string raw_query;          // encoded query, without "?"
  std::string fragment;           // decoded fragment, without "#"
  std::string raw_fragment;       // the escaped fragment when it differs from the default

  // The URL as text, the parts escaped.
  std::string String() const;
  // The same with a password replaced by "xxxxx".
  std::string Redacted() const;
  // raw_path when it is a valid escaping of path, else path escaped.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // Sets path and raw_path from an escaped path; a bad escape fails.
  base::Error SetPath(std::string_view escaped);
  base::Error SetFragment(std::string_view escaped);
  // Whether the URL has a scheme.
  bool IsAbs() const { return !scheme.empty(); }
  // The host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The port without ":", "" when there is none.
  std::string Port() const;
  // The escaped path and query, as sent in an HTTP request line.
  std::string RequestURI() const;
  // The query decoded; malformed pairs are dropped.
  Values Query() const;
  // Parses ref in the context of this URL.
  Result<URL> Parse(std::string_view ref) const;
  // Resolves ref against this URL as a base (RFC 3986 section 5.2).
  URL ResolveReference(const URL& ref) const;

  friend bool operator==(const URL&, const URL&) = default;
};

// Parses an absolute or relative URL reference. Malformed escapes, control
// bytes, bad ports and bad hosts fail with a URLError.
Result<URL> Parse(std::string_view raw);
// Parses a URL from an HTTP request line: an absolute URL or an absolute
// path, no fragment.
Result<URL> ParseRequestURI(std::string_view raw);

// Escaping for one path segment ("/" becomes %2F, space %20).
std::string PathEscape(std::string_view s);
Result<std::string> PathUnescape(std::string_view s);
// Escaping for a query key or value (space becomes "+").
std::string QueryEscape(std::string_view s);
Result<std::string> QueryUnescape(std::string_view s);

// Keeps the ASCII letters, digits and "-" "." "_" "~"; every other byte is
// written as "%" and two upper-case hex digits. For route link values and
// RFC 5987 header parameters: "a b/é" gives "a%20b%2F%C3%A9".
std::string StrictEscape(std::string_view s);

// Lexical path cleaning: repeated "/" become one, "." segments go, ".."
// removes the segment before it (and at the root stays at the root), no
// trailing "/" except for the root. "" gives ".".
std::string CleanPath(std::string_view p);
// Joins the non-empty elements with "/" and cleans the result; "" when all
// are empty.
std::string JoinPath(std::initializer_list<std::string_view> elems);
std::string JoinPath(std::span<const std::string> elems);

}  // namespace base::url
