// Feeds any input to the power-source record reader, as the stream would
// give it, and reads every getter of what decodes: nothing may crash or
// allocate the announced length up front.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/io/io.h"
#include "platform/powersources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::io::StringReader r(std::string(reinterpret_cast<const char*>(data), size));
  for (int records = 0; records < 4; ++records) {
    auto list = platform::readSources(r);
    if (!list) break;
    if (!*list) continue;
    for (const auto& s : platform::toPowerSources(**list)) {
      (void)s->UniqueIdentifierValue();
      (void)s->Type();
      (void)s->Name();
      (void)s->State();
      (void)s->Present();
      (void)s->Health();
      (void)s->Confidence();
      (void)s->CurrentCapacity();
      (void)s->Charging();
      (void)s->SecondsRemaining();
    }
  }
  return 0;
}
