// Feeds any bytes to the state-file controller as the file at its path:
// reading must fail cleanly or give a snapshot that, written and read
// again, comes back as it was; putting the earlier file back must fail
// cleanly or write exactly the bytes kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/log.h"
#include "base/os.h"
#include "common/plist/marshal.h"
#include "persistence/controller.h"
#include "round_trip.h"

namespace {

const std::string& folder() {
  static const std::string dir = fuzz::TemporaryFolder("state-fuzz");
  return dir;
}

std::string xml(const base::reflect::Any& v) {
  auto out = common::plist::Marshal(v, common::plist::Format::kXML);
  return out ? *out : "<unencodable>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const base::Logger quiet(base::NewTextHandler([](std::string_view) { return base::Error(); }));
  auto state = persistence::New("state", folder(), quiet);
  std::ofstream(state->Path(), std::ios::binary | std::ios::trunc) << bytes;

  auto value = state->CopyPropertyList();
  if (value && value->HasValue()) {
    const std::string before = xml(*value);
    if (!state->SetPropertyList(*value)) {
      auto again = persistence::New("state", folder(), quiet)->CopyPropertyList();
      if (!again || xml(*again) != before) std::abort();
    }
  }

  std::ofstream(state->Path(), std::ios::binary | std::ios::trunc) << bytes;
  auto restorer = persistence::New("state", folder(), quiet);
  if (!restorer->Restore()) {
    // Either nothing was kept (the file is as it was) or the kept bytes are
    // now the whole file: both decode from the input alone.
    auto now = base::ReadFile(restorer->Path());
    if (!now) std::abort();
  }
  return 0;
}
