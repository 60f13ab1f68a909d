// Datagrams heard on the link, as the tool's browser learns from them: the
// input is a run of datagrams, each behind its length in two bytes (big
// endian). Whatever they announce, the browser keeps at most its bound of
// instances and of hosts, at most 16 addresses of each family per host, no
// address twice and no IPv6 one among the IPv4 ones, every key in lower
// case.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "base/strings.h"
#include "cmd/tool/net/mdns/mdns_internal.h"

namespace mdns = cmd::tool::net::mdns;

namespace {

constexpr int kBound = 4;

template <class List>
bool distinct(const List& list) {
  std::set<std::string> seen;
  for (const auto& ip : list) seen.insert(ip.String());
  return seen.size() == list.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mdns::MaxKnown.Set(kBound);
  mdns::detail::directory known("_qk._tcp.local.");
  std::span<const uint8_t> in(data, size);
  while (in.size() >= 2) {
    size_t n = std::min<size_t>(in.size() - 2, size_t{in[0]} << 8 | in[1]);
    known.handle(in.subspan(2, n));
    in = in.subspan(2 + n);
  }
  if (known.instances.size() > kBound || known.hosts.size() > kBound) __builtin_trap();
  for (const auto& [key, instance] : known.instances) {
    if (key != base::ToLowerASCII(instance.name)) __builtin_trap();
    if (instance.host != base::ToLowerASCII(instance.hostName)) __builtin_trap();
  }
  for (const auto& [key, a] : known.hosts) {
    if (key != base::ToLowerASCII(key)) __builtin_trap();
    if (a.v4.size() > mdns::detail::kMaxAddresses || a.v6.size() > mdns::detail::kMaxAddresses) __builtin_trap();
    if (!distinct(a.v4) || !distinct(a.v6)) __builtin_trap();
    if (std::ranges::any_of(a.v4, [](const base::IP& ip) { return !ip.Is4(); })) __builtin_trap();
  }
  return 0;
}
