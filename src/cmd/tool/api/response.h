// The replies of the framed protocol: every request is answered by a
// dictionary with a "status", usually a "response" value and at times a
// "detail" dictionary.
//
//   auto r = QK_TRY(cmd::tool::api::NewResponse(message.Contents));
//   if (r.Status != 0) return base::Errorf("response error: %s", r.Status);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace cmd::tool::api {

// The outcome of a request; every value has a text ("Unknown" for the
// values the protocol does not name).
struct Status {
  int64_t value = 0;

  std::string String() const;
  friend bool operator==(Status a, Status b) = default;
  friend bool operator==(Status a, int64_t b) { return a.value == b; }
};

inline constexpr int64_t kStatusSuccess = 0;
inline constexpr int64_t kStatusAuthenticationRequired = -500;

struct Response {
  api::Status Status;
  // The "response" value, empty when the reply holds none. (A member may not
  // bear its record's name, so the field is Value.)
  base::reflect::Any Value;
  std::optional<std::map<std::string, base::reflect::Any>> Detail;
};

// Reads a reply's contents; keys other than the three are ignored.
base::Result<Response> NewResponse(const base::reflect::Any& contents);

// The value a value finally refers to (through optionals, pointers and
// any-values); invalid when nothing is held.
base::reflect::Ref indirect(base::reflect::Ref v);
// A value as a signed integer: booleans as 0 and 1, integers within the
// signed range, reals truncated, texts read as integer literals with their
// base prefix ("0x10", "010", "-0b1", "1_000"); no value is 0.
base::Result<int64_t> toIntE(base::reflect::Ref v);

}  // namespace cmd::tool::api
