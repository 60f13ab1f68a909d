// Plain-text errors, redirects and small handler helpers.
#include "base/http/http.h"

namespace base::http {
namespace {

// Works in one pass over the input, so the '&' of an entity just written is not escaped again.
// Both quote characters are covered because Redirect puts the result inside a quoted href.
std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The loop variable must be unsigned: as a signed char, a byte from 0x80 up would be negative, and
// fail the test. The bytes C3 A9 become "%C3%A9"; ASCII, '%' included, passes unchanged, so
// escapes already present are not doubled.
std::string HexEscapeNonASCII(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// Wraps from the last to the first, so {a, b} gives a(b(h)) and a sees the request first. An empty
// list returns h as it is.
Handler Chain(Handler h, std::initializer_list<Middleware> middleware) {
  std::vector<Middleware> list(middleware);
  for (auto it = list.rbegin(); it != list.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

// Headers are changed before WriteHeader, which sends them. A Content-Length set earlier would
// describe some other body, so it goes.
void Error(ResponseWriter& w, std::string_view text, int code) {
  auto& h = w.Header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  body += '\n';
  (void)w.Write(body);
}

void NotFound(ResponseWriter& w, Request&) { Error(w, "404 page not found", kStatusNotFound); }

Handler NotFoundHandler() { return [](ResponseWriter& w, Request& r) { NotFound(w, r); }; }

void Redirect(ResponseWriter& w, Request& r, std::string_view target, int code) {
  std::string location(target);
  // A target with a scheme or host, or one that doesn't parse, skips this block and keeps its path
  // as given.
  if (auto u = url::Parse(location); u && u->scheme.empty() && u->host.empty()) {
    std::string old_path = r.url.path.empty() ? "/" : r.url.path;
    // From "/a/b" the target "c" becomes "/a/c": the cut keeps everything through the last slash.
    if (location.empty() || location[0] != '/') {
      // Relative to the request's folder.
      location = old_path.substr(0, old_path.rfind('/') + 1) + location;
    }
    // The query is set aside so that cleaning can't alter slashes or dots in it, as in
    // "/p?next=/x/../y".
    std::string query;
    if (auto q = location.find('?'); q != std::string::npos) {
      query = location.substr(q);
      location.resize(q);
    }
    bool trailing = location.ends_with('/');
    location = url::CleanPath(location);
    if (trailing && !location.ends_with('/')) location += '/';
    location += query;
  }
  auto& h = w.Header();
  // Read before the type is set below, or it would be true for each GET and the body would never
  // be written.
  bool had_ct = h.Has("Content-Type");
  h.Set("Location", HexEscapeNonASCII(location));
  if (!had_ct && (r.method == "GET" || r.method == "HEAD")) h.Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(code);
  if (!had_ct && r.method == "GET") {
    (void)w.Write("<a href=\"" + HTMLEscape(location) + "\">" + StatusText(code) + "</a>.\n\n");
  }
}

Handler RedirectHandler(std::string target, int code) {
  return [target = std::move(target), code](ResponseWriter& w, Request& r) { Redirect(w, r, target, code); };
}

// An empty prefix matches nothing and gives 404. A non-empty raw path must start with the prefix
// too, since the same number of bytes is cut from both.
Handler StripPrefix(std::string prefix, Handler h) {
  return [prefix = std::move(prefix), h = std::move(h)](ResponseWriter& w, Request& r) {
    const std::string& p = r.url.path;
    const std::string& rp = r.url.raw_path;
    bool path_ok = !prefix.empty() && p.starts_with(prefix);
    bool raw_ok = rp.empty() || (!prefix.empty() && rp.starts_with(prefix));
    if (!path_ok || !raw_ok) {
      NotFound(w, r);
      return;
    }
    // The cut paths go into a separate Request, so the caller's r keeps its full path.
    Request r2 = r.WithContext(r.Context());
    r2.url.path = p.substr(prefix.size());
    if (!rp.empty()) r2.url.raw_path = rp.substr(prefix.size());
    h(w, r2);
  };
}

}  // namespace base::http
