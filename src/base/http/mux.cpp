// The method-and-pattern router.
#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/format.h"
#include "base/http/http.h"

namespace base::http {
namespace {

// The flags and text together tell the kinds apart: a pattern's final "/" is stored as {"", true,
// true}, while "{$}" is a literal "/" with both flags false.
struct Segment {
  std::string s;       // literal text (unescaped); "/" stands for a trailing "{$}"
  bool wild = false;   // {name} or {name...}
  bool multi = false;  // {name...}, or the anonymous rest of a pattern ending in "/"
};

struct Pattern {
  std::string text;
  std::string method;  // "" for any
  std::vector<Segment> segments;
  Handler handler;

  bool EndsInMulti() const { return !segments.empty() && segments.back().multi; }
};

// How the requests matched by a first pattern relate to those of a second. kOverlaps means they
// share some requests while each also matches others: "/a/{x}" and "/{y}/b" share "/a/b".
enum class Rel { kEquivalent, kMoreGeneral, kMoreSpecific, kDisjoint, kOverlaps };

Rel Inverse(Rel r) {
  if (r == Rel::kMoreGeneral) return Rel::kMoreSpecific;
  if (r == Rel::kMoreSpecific) return Rel::kMoreGeneral;
  return r;
}

// Joins the relations found in two independent parts of a pattern, such as method and path or one
// segment and the next. A disjoint part makes the whole disjoint, and opposite directions make an
// overlap: "/a/{x}" against "/{y}/b" is more specific in the first segment and more general in the
// second, so kOverlaps.
Rel Combine(Rel r1, Rel r2) {
  switch (r1) {
    case Rel::kEquivalent:
      return r2;
    case Rel::kDisjoint:
      return Rel::kDisjoint;
    case Rel::kOverlaps:
      return r2 == Rel::kDisjoint ? Rel::kDisjoint : Rel::kOverlaps;
    case Rel::kMoreGeneral:
    case Rel::kMoreSpecific:
      if (r2 == Rel::kEquivalent) return r1;
      if (r2 == Inverse(r1)) return Rel::kOverlaps;
      // Here r2 is the same as r1, disjoint or overlapping, and each of these is already the
      // answer.
      return r2;
  }
  return Rel::kDisjoint;
}

Rel CompareMethods(const Pattern& p1, const Pattern& p2) {
  if (p1.method == p2.method) return Rel::kEquivalent;
  if (p1.method.empty()) return Rel::kMoreGeneral;
  if (p2.method.empty()) return Rel::kMoreSpecific;
  // GET patterns also answer HEAD, so "GET /a" and "HEAD /a" can stand side by side. This must
  // agree with MethodMatches, or Handle would judge conflicts by other rules than routing uses.
  if (p1.method == "GET" && p2.method == "HEAD") return Rel::kMoreGeneral;
  if (p2.method == "GET" && p1.method == "HEAD") return Rel::kMoreSpecific;
  return Rel::kDisjoint;
}

Rel CompareSegments(const Segment& s1, const Segment& s2) {
  // The multi cases come first because such a segment covers whatever stands at its place, the
  // trailing slash included: "/a/" is more general than "/a/{$}".
  if (s1.multi && s2.multi) return Rel::kEquivalent;
  if (s1.multi) return Rel::kMoreGeneral;
  if (s2.multi) return Rel::kMoreSpecific;
  if (s1.wild && s2.wild) return Rel::kEquivalent;
  if (s1.wild) return s2.s == "/" ? Rel::kDisjoint : Rel::kMoreGeneral;  // {x} never matches the trailing slash
  if (s2.wild) return s1.s == "/" ? Rel::kDisjoint : Rel::kMoreSpecific;
  return s1.s == s2.s ? Rel::kEquivalent : Rel::kDisjoint;
}

Rel ComparePaths(const Pattern& p1, const Pattern& p2) {
  // Without a multi at the end a pattern matches one fixed number of segments, so different
  // lengths cannot meet.
  if (p1.segments.size() != p2.segments.size() && !p1.EndsInMulti() && !p2.EndsInMulti()) return Rel::kDisjoint;
  Rel rel = Rel::kEquivalent;
  std::size_t n = std::min(p1.segments.size(), p2.segments.size());
  for (std::size_t i = 0; i < n; ++i) {
    rel = Combine(rel, CompareSegments(p1.segments[i], p2.segments[i]));
    if (rel == Rel::kDisjoint) return rel;
  }
  if (p1.segments.size() == p2.segments.size()) return rel;
  // The shorter pattern's multi also covers the segments the loop did not reach: "/a/" is more
  // general than "/a/b/c".
  if (p1.segments.size() < p2.segments.size() && p1.EndsInMulti()) return Combine(rel, Rel::kMoreGeneral);
  if (p2.segments.size() < p1.segments.size() && p2.EndsInMulti()) return Combine(rel, Rel::kMoreSpecific);
  // Only the longer pattern ends in a multi, which needs at least one segment of its own, so "/a"
  // and "/a/" share no path.
  return Rel::kDisjoint;
}

Rel Compare(const Pattern& p1, const Pattern& p2) {
  Rel m = CompareMethods(p1, p2);
  if (m == Rel::kDisjoint) return m;
  return Combine(m, ComparePaths(p1, p2));
}

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    // Bytes from 0x80 up count as letters, which lets UTF-8 names through without decoding them.
    bool letter = ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || c == '_' || c >= 0x80;
    if (!letter && !(i > 0 && '0' <= c && c <= '9')) return false;
  }
  return true;
}

bool ValidMethod(std::string_view m) {
  if (m.empty()) return false;
  return std::all_of(m.begin(), m.end(), [](unsigned char c) {
    return c > ' ' && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

Result<Pattern> ParsePattern(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(Errorf("parsing %q: %s", std::string(text), std::string(why)));
  };
  Pattern p;
  p.text = std::string(text);
  std::string_view rest = text;
  // A pattern that starts with a blank gives an empty method here, which ValidMethod refuses.
  if (auto sp = rest.find_first_of(" \t"); sp != std::string_view::npos) {
    p.method = std::string(rest.substr(0, sp));
    rest = rest.substr(sp + 1);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    if (!ValidMethod(p.method)) return fail(Sprintf("invalid method %q", p.method));
  }
  if (rest.empty() || rest[0] != '/') return fail("the path must begin with \"/\"");
  rest.remove_prefix(1);
  std::set<std::string, std::less<>> names;
  while (true) {
    // Reached for "/" alone and after a final slash: "/a/" gives the literal "a" and then this
    // segment.
    if (rest.empty()) {
      // A trailing "/" covers the subtree.
      p.segments.push_back(Segment{"", true, true});
      break;
    }
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Taken from the slash, not from an empty rest, because "/a" and "/a/" both leave the rest
    // empty at this point.
    bool last = slash == std::string_view::npos;
    // Braces are looked for before unescaping, so an escaped brace stays part of a literal.
    if (seg.find('{') == std::string_view::npos) {
      if (seg.find('}') != std::string_view::npos) return fail("unmatched \"}\"");
      auto lit = url::PathUnescape(seg);
      if (!lit) return fail(lit.error().Message());
      if (lit->empty()) return fail("empty path segment");
      p.segments.push_back(Segment{*lit, false, false});
    } else {
      // Refuses "{x}.txt", "a{x}" and the empty "{}".
      if (seg.front() != '{' || seg.back() != '}' || seg.size() < 3) {
        return fail("a wildcard must be a whole path segment");
      }
      std::string_view name = seg.substr(1, seg.size() - 2);
      if (name == "$") {
        if (!last) return fail("{$} must be at the end");
        p.segments.push_back(Segment{"/", false, false});
        break;
      }
      bool multi = name.ends_with("...");
      if (multi) {
        name.remove_suffix(3);
        if (!last) return fail("{...} wildcard must be at the end");
      }
      if (!IsIdentifier(name)) return fail(Sprintf("bad wildcard name %q", std::string(name)));
      if (!names.insert(std::string(name)).second) return fail(Sprintf("duplicate wildcard name %q", std::string(name)));
      p.segments.push_back(Segment{std::string(name), true, multi});
      if (multi) break;
    }
    if (last) break;
  }
  return p;
}

// Lexical cleaning that keeps a trailing slash.
std::string CleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string np = p[0] == '/' ? url::CleanPath(p) : url::CleanPath("/" + std::string(p));
  // The root already ends in its slash and must not get a second one.
  if (p.back() == '/' && np != "/") np += '/';
  return np;
}

// A clean request path cut into segments, each kept escaped (for the
// rest-of-path wildcard) and unescaped (for comparing). A final "" segment
// stands for a trailing slash ("/" gives one "" segment).
struct SplitPath {
  // Needs a path with its leading slash. The views point into the caller's string, which must
  // outlive this object. For "/a/" the segments are "a" and "".
  explicit SplitPath(std::string_view path) : path(path) {
    std::string_view rest = path.substr(1);
    while (true) {
      auto slash = rest.find('/');
      escaped.push_back(rest.substr(0, slash));
      auto u = url::PathUnescape(escaped.back());
      // A segment that cannot be unescaped is compared as it was written.
      unescaped.push_back(u ? std::move(*u) : std::string(escaped.back()));
      if (slash == std::string_view::npos) break;
      rest = rest.substr(slash + 1);
    }
  }
  std::string_view path;
  std::vector<std::string_view> escaped;
  std::vector<std::string> unescaped;
};

// With null values it only tests the match. A failed match may already have added values of
// earlier segments, so callers that want them should test first, as Find does.
bool MatchPath(const Pattern& p, const SplitPath& sp, std::vector<std::pair<std::string, std::string>>* values) {
  std::size_t n = sp.escaped.size();
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const Segment& s = p.segments[i];
    if (s.multi) {
      // A multi needs a segment to stand on, if only the empty one: "/a/" matches the path "/a/"
      // but not "/a".
      if (i >= n) return false;
      if (values && !s.s.empty()) {
        // The rest of the path from segment i.
        std::size_t offset = static_cast<std::size_t>(sp.escaped[i].data() - sp.path.data());
        // The rest is unescaped in one piece, so its slashes stay in the value: "/files/a/b"
        // against "/files/{p...}" gives "a/b".
        auto rest = url::PathUnescape(sp.path.substr(offset));
        values->emplace_back(s.s, rest ? *rest : std::string(sp.path.substr(offset)));
      }
      return true;
    }
    if (i >= n) return false;
    bool trailing = i == n - 1 && sp.escaped[i].empty();
    if (s.wild) {
      // "/a/{x}" does not match "/a/", so a single wildcard's value comes from a non-empty
      // segment.
      if (sp.escaped[i].empty()) return false;
      if (values) values->emplace_back(s.s, sp.unescaped[i]);
    } else if (s.s == "/") {
      if (!trailing) return false;
    } else if (trailing || sp.unescaped[i] != s.s) {
      return false;
    }
  }
  // Without a multi the pattern must use up the whole path: "/a" does not match "/a/b".
  return p.segments.size() == n;
}

struct Match {
  const Pattern* pattern = nullptr;
  std::vector<std::pair<std::string, std::string>> values;
};

bool MethodMatches(const Pattern& p, std::string_view method) {
  return p.method.empty() || p.method == method || (method == "HEAD" && p.method == "GET");
}

// Whether the match of p covers path exactly (no non-empty rest).
bool ExactMatch(const Pattern& p, std::string_view path) {
  if (!p.EndsInMulti()) return true;
  if (!path.empty() && path.back() != '/') return false;
  // Counts slashes against segments: "/tree/" has two of each and is exact, while "/tree/x/" has
  // three slashes and reached the pattern only through its rest.
  return p.segments.size() == static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

namespace {

// Holds copies, not pointers into the pattern list, so it stays valid after the lock is released.
// The pattern is empty for redirects and error replies.
struct Routed {
  Handler handler;
  std::string pattern;
  std::vector<std::pair<std::string, std::string>> values;
};

Handler MethodNotAllowed(const std::vector<std::string>& allowed) {
  std::string allow;
  for (const auto& a : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += a;
  }
  return [allow](ResponseWriter& w, Request&) {
    w.Header().Set("Allow", allow);
    Error(w, StatusText(kStatusMethodNotAllowed), kStatusMethodNotAllowed);
  };
}

}  // namespace

// The methods here take no lock; the caller must hold mu. The pattern pointer in a Match leads
// into the vector, which a later Handle may reallocate, so it must not be kept past the lock.
struct ServeMux::Impl {
  mutable std::shared_mutex mu;
  std::vector<Pattern> patterns;

  // The most specific pattern for method and path, with its values.
  std::optional<Match> Find(std::string_view method, std::string_view path, bool want_values) const {
    SplitPath sp(path);
    const Pattern* best = nullptr;
    for (const auto& p : patterns) {
      if (!MethodMatches(p, method) || !MatchPath(p, sp, nullptr)) continue;
      // Handle refuses equivalent and overlapping patterns, so of two that match one request, one
      // is more specific. The winner therefore does not depend on the order of registration.
      if (!best || Compare(p, *best) == Rel::kMoreSpecific) best = &p;
    }
    if (!best) return std::nullopt;
    Match m;
    m.pattern = best;
    if (want_values) MatchPath(*best, sp, &m.values);
    return m;
  }

  // The methods that some pattern answers for path.
  std::vector<std::string> Allowed(std::string_view path) const {
    SplitPath sp(path);
    std::set<std::string> methods;
    for (const auto& p : patterns) {
      // Route asks this only after Find failed, when no pattern without a method can match the
      // path.
      if (p.method.empty() || !MatchPath(p, sp, nullptr)) continue;
      methods.insert(p.method);
      if (p.method == "GET") methods.insert("HEAD");
    }
    // The set gives sorted names without duplicates: "GET /a" and "POST /a" yield GET, HEAD, POST.
    return {methods.begin(), methods.end()};
  }

  // Tries the trailing-slash redirect, then the redirect to the clean path, then the match, and
  // last the 405 or 404 reply.
  Routed Route(const Request& r) const {
    std::string escaped = r.url.EscapedPath();
    std::string path = CleanRequestPath(escaped);
    std::optional<Match> m = Find(r.method, path, true);
    if (!path.ends_with('/') && !(m && ExactMatch(*m->pattern, path))) {
      // "/tree" goes to "/tree/" when only that serves it exactly.
      std::string with_slash = path + "/";
      // With "/" and "/tree/" registered, "/tree" first matches only "/" inexactly, so it is
      // redirected. With "/" alone, "/tree/" is not exact either and "/" serves the request.
      if (auto m2 = Find(r.method, with_slash, false); m2 && ExactMatch(*m2->pattern, with_slash)) {
        url::URL u;
        (void)u.SetPath(with_slash);
        u.raw_query = r.url.raw_query;
        return {RedirectHandler(u.String(), kStatusMovedPermanently), "", {}};
      }
    }
    // Comes after the slash check, which already works on the clean path, so a request needing
    // both changes gets one redirect instead of two.
    if (path != escaped) {
      url::URL u;
      (void)u.SetPath(path);
      u.raw_query = r.url.raw_query;
      return {RedirectHandler(u.String(), kStatusMovedPermanently), "", {}};
    }
    if (m) return {m->pattern->handler, m->pattern->text, std::move(m->values)};
    if (auto allowed = Allowed(path); !allowed.empty()) return {MethodNotAllowed(allowed), "", {}};
    return {NotFoundHandler(), "", {}};
  }
};

ServeMux::ServeMux() : impl_(std::make_unique<Impl>()) {}
ServeMux::~ServeMux() = default;

// The pattern is added only after parsing and the comparison with every registered one succeed, so
// a failed call leaves the routes as they were.
base::Error ServeMux::Handle(std::string_view pattern, Handler h) {
  if (!h) return Errorf("http: nil handler for %q", std::string(pattern));
  auto p = ParsePattern(pattern);
  if (!p) return p.error();
  p->handler = std::move(h);
  // Held from the comparison to the insertion, so two concurrent calls cannot both add conflicting
  // patterns.
  std::unique_lock lock(impl_->mu);
  for (const auto& old : impl_->patterns) {
    Rel rel = Compare(*p, old);
    if (rel == Rel::kEquivalent) {
      return Errorf("pattern %q conflicts with pattern %q: they match the same requests", p->text, old.text);
    }
    if (rel == Rel::kOverlaps) {
      return Errorf("pattern %q conflicts with pattern %q: they overlap and neither is more specific", p->text,
                    old.text);
    }
  }
  impl_->patterns.push_back(std::move(*p));
  return {};
}

// Routes as ServeHTTP does but drops the path values and leaves the request unchanged. A redirect
// or error handler comes with an empty pattern.
std::pair<Handler, std::string> ServeMux::HandlerFor(const Request& r) const {
  std::shared_lock lock(impl_->mu);
  Routed routed = impl_->Route(r);
  return {std::move(routed.handler), std::move(routed.pattern)};
}

void ServeMux::ServeHTTP(ResponseWriter& w, Request& r) {
  // "*" names no path to route, so it is answered here with a bad request status.
  if (r.request_uri == "*") {
    if (r.ProtoAtLeast(1, 1)) w.Header().Set("Connection", "close");
    w.WriteHeader(kStatusBadRequest);
    return;
  }
  Routed routed;
  {
    // Released before the handler runs: a slow handler does not hold up Handle, and a handler may
    // itself call Handle without deadlock.
    std::shared_lock lock(impl_->mu);
    routed = impl_->Route(r);
  }
  for (auto& [k, v] : routed.values) r.SetPathValue(std::move(k), std::move(v));
  if (!routed.pattern.empty()) r.pattern = routed.pattern;
  routed.handler(w, r);
}

Handler ServeMux::AsHandler() {
  // Captures this, so the mux must outlive the returned handler.
  return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

}  // namespace base::http
