// Cookie sessions with authenticated and encrypted values.
//
// A store holds two keys drawn when it is made (once per listening socket
// start) and never written anywhere: so a cookie decodes only on the socket
// run that issued it. A cookie's value is encrypted with the second key
// (AES-256 in counter mode, a fresh IV each time) and then authenticated
// with the first (HMAC-SHA-256 over the cookie's name, the issue time and
// the ciphertext); a value is refused when its MAC is wrong, when it was
// issued more than 30 days ago by the request context's clock, or when it
// is longer than 4 KiB (before any decoding).
//
// The cookie is a session cookie (no Max-Age, no Expires) with Path "/",
// HttpOnly, Secure, SameSite=Strict and Partitioned, and no Domain.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/time.h"

struct evp_mac_ctx_st;

namespace network::connection {

struct Session {
  std::string name;
  std::map<std::string, std::string, std::less<>> values;
  // Made by this request rather than read from its cookie.
  bool is_new = true;
};

// Longest cookie value decoded, and how long an issued value stays valid.
inline constexpr std::size_t kMaxCookieValue = 4096;
inline constexpr base::Duration kCookieMaxAge = 30 * 24 * base::Hour;

class CookieStore {
 public:
  CookieStore(const std::array<uint8_t, 32>& hash_key, const std::array<uint8_t, 32>& block_key);
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  struct GetResult {
    std::shared_ptr<Session> session;  // never null from this store
    base::Error err;                   // why the request's cookie was refused
  };
  // The session of r's cookie `name`: a new empty one (and no error) when
  // there is no such cookie; a new empty one and the reason when its value
  // does not decode.
  GetResult Get(const base::http::Request& r, std::string_view name) const;
  // Adds the session's cookie to w's header.
  base::Error Save(const base::http::Request& r, base::http::ResponseWriter& w, const Session& s) const;

  // The cookie value of a session's values at the context's time, and back.
  base::Result<std::string> Encode(const base::Context& ctx, std::string_view name,
                                   const std::map<std::string, std::string, std::less<>>& values) const;
  base::Result<std::map<std::string, std::string, std::less<>>> Decode(const base::Context& ctx,
                                                                       std::string_view name,
                                                                       std::string_view value) const;

 private:
  std::array<uint8_t, 32> block_key_;
  // HMAC-SHA-256 keyed with the hash key, copied for each MAC: keyed (and
  // its algorithms found) once, not per request. Null when OpenSSL could
  // not make it: every MAC then fails.
  std::unique_ptr<evp_mac_ctx_st, void (*)(evp_mac_ctx_st*)> mac_;
};

// A store with two new random keys; a failure of the random source is
// returned.
base::Result<std::shared_ptr<CookieStore>> NewCookieStore();

}  // namespace network::connection
