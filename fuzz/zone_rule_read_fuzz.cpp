// Zone files as the machine's database holds them (TZif, version 2 and
// later): arbitrary bytes in a file either give no rule, or a rule that
// gives every instant of the years 1 to 9999 one of its own two zones, in
// a span that holds the instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/time_internal.h"
#include "round_trip.h"

namespace {

std::string path;

void check(const base::detail::ZoneRule& rule, int64_t sec) {
  const base::detail::ZoneAt z = base::detail::RuleZoneAt(rule, sec);
  if (z.start > sec || sec >= z.end) __builtin_trap();
  if (z.dst) {
    if (!rule.has_dst || z.offset != rule.dst_offset || z.abbrev != rule.dst_abbrev) __builtin_trap();
  } else if (z.offset != rule.std_offset || z.abbrev != rule.std_abbrev) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = fuzz::TemporaryFolder("zone-rule") + "/zone";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto rule = base::detail::ReadZoneRule(path);
  if (!rule) return 0;
  constexpr int64_t kFirst = -62135596800, kLast = 253402300799;  // 0001-01-01, 9999-12-31T23:59:59
  for (int64_t sec : {kFirst, int64_t{-1}, int64_t{0}, int64_t{1700000000}, int64_t{2000000000}, kLast}) {
    check(*rule, sec);
  }
  // And instants the input chooses, within those years.
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ULL;
  for (int i = 0; i < 4; ++i, h = h * 6364136223846793005ULL + 1442695040888963407ULL) {
    check(*rule, kFirst + static_cast<int64_t>(h % static_cast<uint64_t>(kLast - kFirst + 1)));
  }
  return 0;
}
