// Signing-key pin records: arbitrary texts (one record per line) read for
// pins. Never fails; every pin found is a trimmed, non-empty piece of its
// record without a separator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "softwareupdate/swsig/swsig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> records;
  for (std::string_view line : base::Split(text, "\n")) records.emplace_back(line);
  for (const std::string& pin : softwareupdate::swsig::parseTXTRecords(records)) {
    if (pin.empty() || pin.find(';') != std::string::npos || base::TrimSpace(pin) != pin) __builtin_trap();
    if (text.find(pin) == std::string_view::npos) __builtin_trap();
  }
  return 0;
}
