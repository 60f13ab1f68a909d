// Any bytes as the earlier version's preferences that the state file keeps
// compressed: they decompress or fail cleanly, and what decompresses
// compresses and decompresses back to itself, as does the input. Kept in a
// state file, Restore puts back exactly what decompressed, or fails and
// leaves the file as it was.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/os.h"
#include "common/plist/marshal.h"
#include "persistence/controller.h"
#include "round_trip.h"

namespace {

const std::string& folder() {
  static const std::string dir = fuzz::TemporaryFolder("legacy-fuzz");
  return dir;
}

void compressesBack(std::string_view bytes) {
  auto packed = persistence::Gzip(bytes);
  if (!packed) __builtin_trap();
  auto back = persistence::Gunzip(*packed, persistence::kMaxLegacyBytes);
  if (!back || *back != bytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string blob(reinterpret_cast<const char*>(data), size);
  auto earlier = persistence::Gunzip(blob, persistence::kMaxLegacyBytes);
  if (earlier) compressesBack(*earlier);
  compressesBack(blob);

  const base::Logger quiet(base::NewTextHandler([](std::string_view) { return base::Error(); }));
  auto state = persistence::New("state", folder(), quiet);
  std::map<std::string, base::reflect::Any> root{{"legacy", base::reflect::Any(std::vector<uint8_t>(blob.begin(), blob.end()))}};
  auto file = common::plist::Marshal(base::reflect::Any(root), common::plist::Format::kBinary);
  if (!file) __builtin_trap();
  std::ofstream(state->Path(), std::ios::binary | std::ios::trunc) << *file;
  base::Error err = state->Restore();
  auto now = base::ReadFile(state->Path());
  if (!now) __builtin_trap();
  if (blob.empty() || !earlier) {
    if (*now != *file || (!blob.empty() && !err)) __builtin_trap();
  } else if (err || *now != *earlier) {
    __builtin_trap();
  }
  return 0;
}
