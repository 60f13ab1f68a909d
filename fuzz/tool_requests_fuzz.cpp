// The tool's request file (-from-file-configuration): any bytes read as the
// requests of a configuration file, in any property-list form. What reads
// is written as the tool writes a configuration file (-to-file-configuration),
// and reads back to as many requests; once read back, they write the same
// bytes again.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cmd/tool/api/request.h"

namespace {

std::vector<cmd::tool::api::Request> asRequests(const std::vector<cmd::tool::api::FileRequest>& read) {
  std::vector<cmd::tool::api::Request> out;
  for (const auto& r : read) out.push_back({r.Name, r.Parameters.value_or(std::map<std::string, base::reflect::Any>{})});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = cmd::tool::api::UnmarshalFileConfiguration(bytes);
  if (!read) return 0;
  // A value with no form in a configuration file (a date outside its
  // years) fails the writer as it fails the tool.
  auto once = cmd::tool::api::MarshalFileConfiguration(asRequests(*read));
  if (!once) return 0;
  auto again = cmd::tool::api::UnmarshalFileConfiguration(*once);
  if (!again || again->size() != read->size()) __builtin_trap();
  auto twice = cmd::tool::api::MarshalFileConfiguration(asRequests(*again));
  if (!twice) __builtin_trap();
  // The writer may mend a text (invalid UTF-8 becomes U+FFFD), in a key as
  // well, which can change the keys' order or make two keys one: the bytes
  // are compared from the first reading back on.
  auto third = cmd::tool::api::UnmarshalFileConfiguration(*twice);
  if (!third || third->size() != read->size()) __builtin_trap();
  auto thrice = cmd::tool::api::MarshalFileConfiguration(asRequests(*third));
  if (!thrice || *thrice != *twice) __builtin_trap();
  return 0;
}
