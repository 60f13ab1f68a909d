// The bodies the assistant's socket takes from the daemon: the first byte
// picks the route ("/launch": an application description; "/execute": an
// external program, its user then set to the assistant's own), the rest is
// the body. A body decodes or is refused cleanly; what decodes is written as
// the assistant hands it on (JSON), and that reads back and writes the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/json/json.h"
#include "round_trip.h"
#include "specification/inmemory/records.h"

namespace mem = specification::inmemory;

namespace {

template <class R>
std::shared_ptr<R> decoded(std::string_view body) {
  auto record = std::make_shared<R>();
  if (base::json::Unmarshal(body, *record)) return nullptr;
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    if (auto external = decoded<mem::External>(body)) {
      external->PrivateUser = "assistant";
      fuzz::JSONWritesBack(*external);
    }
  } else if (auto description = decoded<mem::ApplicationDescription>(body)) {
    fuzz::JSONWritesBack(*description);
  }
  return 0;
}
