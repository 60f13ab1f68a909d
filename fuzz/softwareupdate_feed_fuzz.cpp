// The update feed: arbitrary bytes decoded as a feed and the newest build
// chosen from it; a feed that decodes encodes, reads back the same and
// gives the same choice. The first encoding may mend the text (invalid
// UTF-8, and characters XML cannot hold, become U+FFFD, which can make a
// version or URL malformed or well-formed), so the choice is compared with
// the original feed's only where the input is printable ASCII without
// character references, and always between the first reading back and the
// next.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/xml/xml.h"
#include "softwareupdate/softwareupdate.h"

namespace {

using Choice = base::Result<std::optional<softwareupdate::Enclosure>>;

bool same(const Choice& a, const Choice& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  softwareupdate::Feed feed;
  if (base::xml::Unmarshal(text, feed)) return 0;
  Choice chosen = softwareupdate::latestVersion(feed, "1.0.0", "12.6", base::Logger());
  auto encoded = base::xml::Marshal(feed);
  if (!encoded) __builtin_trap();
  softwareupdate::Feed again;
  if (base::xml::Unmarshal(*encoded, again)) __builtin_trap();
  auto twice = base::xml::Marshal(again);
  if (!twice || *twice != *encoded) __builtin_trap();
  softwareupdate::Feed third;
  if (base::xml::Unmarshal(*twice, third)) __builtin_trap();
  Choice rechosen = softwareupdate::latestVersion(again, "1.0.0", "12.6", base::Logger());
  if (!same(rechosen, softwareupdate::latestVersion(third, "1.0.0", "12.6", base::Logger()))) __builtin_trap();
  bool unmended = text.find("&#") == std::string_view::npos;
  for (char c : text) unmended = unmended && ((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r');
  if (unmended && !same(chosen, rechosen)) __builtin_trap();
  return 0;
}
