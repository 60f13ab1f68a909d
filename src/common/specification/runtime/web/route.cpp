/*
 * Prepares the URL patterns of a route and fills them with values to make links. preparePatterns
 * has to run after each change of Patterns, because PatternWithParameters reads only the prepared
 * list. Preparing and filling find placeholders with the same scanner and key function, so the
 * keys checked by fulfils are the ones looked up later.
 */
#include "common/specification/runtime/web/route.h"

#include <algorithm>

#include "base/format.h"
#include "base/url/url.h"
#include "common/specification/runtime/core/errors.h"

namespace common::specification::runtime::web {
namespace {

// Calls fn(begin, end) for each placeholder of pattern from left to right:
// a "{", at least one byte other than "}", and the closing "}".
template <class Fn>
void forEachPlaceholder(std::string_view pattern, Fn&& fn) {
  size_t i = 0;
  while (i < pattern.size()) {
    size_t open = pattern.find('{', i);
    if (open == std::string_view::npos) return;
    size_t close = pattern.find('}', open + 1);
    // An unclosed "{" ends the scan, and the rest of the pattern stays literal text.
    if (close == std::string_view::npos) return;
    if (close == open + 1) {  // "{}" is no placeholder
      i = open + 1;
      continue;
    }
    // The end is one past the "}": for "/a/{x}" the call is fn(3, 6).
    fn(open, close + 1);
    i = close + 1;
  }
}

// A rest-of-path value: each part between "/" escaped, the "/" kept.
std::string escapePath(std::string_view value) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t slash = value.find('/', start);
    // Without a further slash the length is huge, and substr cuts it to the end of the value. "a
    // b/c?d" becomes "a%20b/c%3Fd".
    out += base::url::StrictEscape(value.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

constexpr std::string_view kExact = "{$}";
constexpr std::string_view kRest = "...";

}  // namespace

std::string keyForPlaceholder(std::string_view placeholder) {
  if (placeholder.starts_with('{')) placeholder.remove_prefix(1);
  if (placeholder.ends_with('}')) placeholder.remove_suffix(1);
  // Has to follow the removal of "}", which hides the dots in "{path...}".
  if (placeholder.ends_with(kRest)) placeholder.remove_suffix(kRest.size());
  return std::string(placeholder);
}

bool preparedPattern::fulfils(const std::map<std::string, std::string>& values) const {
  // The parameters are distinct, so fewer values than parameters can never name them all.
  if (parameters.size() > values.size()) return false;
  return std::all_of(parameters.begin(), parameters.end(),
                     [&](const std::string& p) { return values.contains(p); });
}

std::shared_ptr<const preparedPattern> newPreparedPattern(std::string_view pattern) {
  auto p = std::make_shared<preparedPattern>();
  // Removed before the scan, which would otherwise take "{$}" for a parameter named "$" that needs
  // a value.
  if (pattern.ends_with(kExact)) pattern.remove_suffix(kExact.size());
  p->pattern = std::string(pattern);
  forEachPlaceholder(pattern, [&](size_t b, size_t e) {
    std::string key = keyForPlaceholder(pattern.substr(b, e - b));
    // "/items/{id}/{id}" counts as one parameter. Duplicates would spoil the size check in fulfils
    // and the sorting by count.
    if (std::find(p->parameters.begin(), p->parameters.end(), key) == p->parameters.end()) {
      p->parameters.push_back(std::move(key));
    }
  });
  return p;
}

bool Route::HasMethod(std::string_view method) const {
  // An absent list answers like an empty one: no method matches.
  return Methods && std::find(Methods->begin(), Methods->end(), method) != Methods->end();
}

std::optional<std::string> Route::Option(std::string_view name) const {
  if (!Options) return std::nullopt;
  auto it = Options->find(std::string(name));
  if (it == Options->end()) return std::nullopt;
  return it->second;
}

PatternResult Route::PatternWithParameters(const std::map<std::string, std::string>& values) const {
  for (const auto& prepared : preparedPatterns) {
    if (!prepared->fulfils(values)) continue;
    PatternResult result;
    std::string_view text = prepared->pattern;
    size_t done = 0;
    forEachPlaceholder(text, [&](size_t b, size_t e) {
      // Copies the literal text since the last placeholder unescaped; done is where that
      // placeholder ended.
      result.pattern += text.substr(done, b - done);
      std::string_view placeholder = text.substr(b, e - b);
      std::string key = keyForPlaceholder(placeholder);
      auto it = values.find(key);
      if (it == values.end()) {
        // fulfils has found every listed parameter, so this is reached only if the list does not
        // match the pattern text. Filling goes on, and each missing key adds to the error.
        result.pattern += "MISSING";
        result.err = CascadeError(result.err, base::Errorf("missing parameter %q", key));
      } else if (placeholder.substr(1, placeholder.size() - 2).ends_with(kRest)) {
        result.pattern += escapePath(it->second);
      } else {
        result.pattern += base::url::StrictEscape(it->second);
      }
      done = e;
    });
    // The tail after the last placeholder, or the whole pattern when it has none.
    result.pattern += text.substr(done);
    return result;
  }
  return {"", base::Errorf("no pattern in route %q fulfilled by parameters: %q", Name, values)};
}

void Route::preparePatterns() {
  preparedPatterns.clear();
  preparedPatterns.reserve(Patterns.size());
  for (const std::string& p : Patterns) preparedPatterns.push_back(newPreparedPattern(p));
  // The sort must be stable: patterns with equally many parameters keep the order of Patterns,
  // which decides between them.
  std::stable_sort(preparedPatterns.begin(), preparedPatterns.end(),
                   [](const auto& a, const auto& b) { return a->numParam() > b->numParam(); });
}

std::string PathParameter(const http::Request& r, std::string_view name) { return r.PathValue(name); }

}  // namespace common::specification::runtime::web
