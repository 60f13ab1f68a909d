// The environment the daemon and the tool read: the input is up to three
// values, kivo_localport, kivo_update and TZ, apart at NUL bytes (a value
// left out is unset). A port read is one of 0 to 65535 that its decimal
// text reads back as; an update feed's address is the maker's, or an https
// URL on the loopback host with a port that reads as itself again; TZ
// gives a zone that gives every instant an offset, UTC for a name that
// would reach outside the zone database.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strconv.h"
#include "base/time.h"
#include "base/time_internal.h"
#include "base/url/url.h"
#include "client/localport_internal.h"
#include "softwareupdate/state_internal.h"

namespace {

void localPort(const std::optional<std::string>& text) {
  auto port = client::LocalPort(text ? text->c_str() : nullptr);
  if (!port) return;
  if (!text || text->empty()) {
    if (port->has_value()) __builtin_trap();
    return;
  }
  if (!port->has_value() || **port < 0 || **port > 65535) __builtin_trap();
  auto again = client::LocalPort(std::to_string(**port).c_str());
  if (!again || *again != *port) __builtin_trap();
}

void feedAddress(const std::optional<std::string>& text) {
  softwareupdate::Settings settings;
  auto address = softwareupdate::FeedAddress(settings, text ? text->c_str() : nullptr);
  if (!address) return;
  if (!text || text->empty()) {
    if (*address != "https://" + settings.updateHost + "/tarnwick/mac") __builtin_trap();
    return;
  }
  auto u = base::url::Parse(*address);
  if (!u || u->scheme != "https" || u->Port().empty()) __builtin_trap();
  if (u->Hostname() != "localhost" && u->Hostname() != "127.0.0.1") __builtin_trap();
  auto again = softwareupdate::FeedAddress(settings, address->c_str());
  if (!again || *again != *address) __builtin_trap();
}

void zone(const std::optional<std::string>& text) {
  // The machine's own zone (TZ unset) is not the input's.
  if (!text) return;
  base::Location loc = base::detail::LocalFromTZ(text->c_str());
  std::string_view name = *text;
  if (name.starts_with(':')) name.remove_prefix(1);
  const bool outside = name.starts_with('/') || name.find("..") != std::string_view::npos;
  for (int64_t sec : {int64_t{-62135596800}, int64_t{0}, int64_t{1700000000}, int64_t{253402300799}}) {
    base::Time t = base::Unix(sec, 0).In(loc);
    if (t.Unix() != sec) __builtin_trap();
    if (outside && t.Format("MST -0700") != "UTC +0000") __builtin_trap();
    (void)t.Format(base::kRFC3339);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::optional<std::string>> values;
  for (size_t at = 0; values.size() < 3;) {
    size_t end = text.find('\0', at);
    values.emplace_back(std::string(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  values.resize(3);
  localPort(values[0]);
  feedAddress(values[1]);
  zone(values[2]);
  return 0;
}
