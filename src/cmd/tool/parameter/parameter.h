// What a parameter word's value stands for, and its conversion to the type
// its key names.
//
// A value "(source:location)" is read from somewhere: "raw" is the location
// itself, "json", "text" and "plist" read the location (a file: URL, else one
// HTTP or HTTPS GET) and decode it; any other source reads it and keeps the
// value as written. A key "name:type" converts the value to "date", "real",
// "string", "boolean" or "integer":
//
//   auto v = QK_TRY(cmd::tool::parameter::Preprocess("(json:file:///tmp/5.json)"));  // the real 5
//   auto [name, n] = QK_TRY(cmd::tool::parameter::CoerceForKey("n:integer", v));    // "n", int64_t 5
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "base/setting.h"
#include "base/time.h"

namespace cmd::tool::parameter {

// The User-Agent of every fetch while it is not empty; the tool sets it
// before it reads its flags.
inline base::Setting<std::string> FetchUserAgent{""};

// Bounds of one fetch: the notation sets none of its own, and a location
// that never ends its answer would hold the tool for ever.
struct FetchLimits {
  base::Duration timeout = 30 * base::Second;  // the whole exchange, redirects included
  int64_t maxBytes = int64_t{16} << 20;
};
inline base::Setting<FetchLimits> Limits{FetchLimits{}};

// The source and the location a value text names, "(plist:file:///e.plist)"
// being "plist" and "file:///e.plist"; none for a value that stands for
// itself (no parentheses around it, or no ":" inside them).
struct Source {
  std::string_view name;
  std::string_view location;
};
std::optional<Source> SourceOf(std::string_view value);

// The value that a parameter's value text stands for: the text itself, or
// what its source gives.
base::Result<base::reflect::Any> Preprocess(std::string_view value);

// The parameter name (the key up to its first ":") and the value converted
// to the type named after that ":"; a key without one keeps the value.
base::Result<std::pair<std::string, base::reflect::Any>> CoerceForKey(std::string_view key,
                                                                      const base::reflect::Any& value);

// One conversion: "date", "real", "string", "boolean" or "integer"; any
// other name is "unsupported coercion NAME".
base::Result<base::reflect::Any> CoerceTo(std::string_view type, const base::reflect::Any& value);

// The bytes at location: a file: URL's file (its percent-decoded path), or
// the body of one GET over HTTP or HTTPS, whatever its status. "plist" asks
// for a property list by its Accept field.
base::Result<std::string> getLink(std::string_view location, std::string_view source);

}  // namespace cmd::tool::parameter
