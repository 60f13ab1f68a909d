// URL parsing, printing and query decoding of arbitrary text; printing and
// parsing agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto u = base::url::Parse(text)) {
    std::string printed = u->String();
    (void)u->RequestURI();
    (void)u->Query();
    (void)u->Hostname();
    // What is printed parses again, to a URL that prints the same, with
    // the same host.
    auto again = base::url::Parse(printed);
    if (!again || again->String() != printed || again->host != u->host) __builtin_trap();
    base::url::URL base = *u;
    (void)base.Parse("../x?y#z");
  }
  (void)base::url::ParseRequestURI(text);
  (void)base::url::ParseQuery(text);
  (void)base::url::CleanPath(text);
  if (auto p = base::url::PathUnescape(base::url::PathEscape(text)); !p || *p != text) __builtin_trap();
  return 0;
}
