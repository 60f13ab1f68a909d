// The update feed: arbitrary bytes decoded as a feed and the newest build
// chosen from it; a feed that decodes encodes, reads back the same and
// gives the same choice.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/xml/xml.h"
#include "softwareupdate/softwareupdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  softwareupdate::Feed feed;
  if (base::xml::Unmarshal(text, feed)) return 0;
  auto chosen = softwareupdate::latestVersion(feed, "1.0.0", "12.6", base::Logger());
  auto encoded = base::xml::Marshal(feed);
  if (!encoded) __builtin_trap();
  softwareupdate::Feed again;
  if (base::xml::Unmarshal(*encoded, again)) __builtin_trap();
  auto twice = base::xml::Marshal(again);
  if (!twice || *twice != *encoded) __builtin_trap();
  auto rechosen = softwareupdate::latestVersion(again, "1.0.0", "12.6", base::Logger());
  if (chosen.has_value() != rechosen.has_value()) __builtin_trap();
  if (chosen && *chosen != *rechosen) __builtin_trap();
  return 0;
}
