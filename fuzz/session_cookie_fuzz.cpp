// The session cookie: the input is a request's Cookie header, read for the
// session of one name (any value must be refused cleanly, or give a
// session); and its lines (key=value) are a session's values, whose cookie
// value, when one is made, decodes to the same values, through the store
// and through a request that carries it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/http/recorder.h"
#include "base/strings.h"
#include "network/connection/session.h"

namespace {

using Values = std::map<std::string, std::string, std::less<>>;

const network::connection::CookieStore& store() {
  static const network::connection::CookieStore* s = [] {
    std::array<uint8_t, 32> hash{}, block{};
    for (size_t i = 0; i < 32; ++i) {
      hash[i] = static_cast<uint8_t>(i);
      block[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return new network::connection::CookieStore(hash, block);
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const network::connection::CookieStore& s = store();
  if (auto r = base::http::NewTestRequest("GET", "/")) {
    r->header.Set("Cookie", std::string(text));
    auto got = s.Get(*r, "qk");
    if (!got.session) __builtin_trap();
  }

  Values values;
  for (std::string_view line : base::Split(text, "\n")) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    values[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  const base::Context ctx = base::Background();
  auto value = s.Encode(ctx, "qk", values);
  if (!value) return 0;
  auto decoded = s.Decode(ctx, "qk", *value);
  if (!decoded || *decoded != values) __builtin_trap();
  if (auto r = base::http::NewTestRequest("GET", "/")) {
    r->header.Set("Cookie", "other=1; qk=" + *value);
    auto got = s.Get(*r, "qk");
    if (got.err || !got.session || got.session->is_new || got.session->values != values) __builtin_trap();
  }
  return 0;
}
