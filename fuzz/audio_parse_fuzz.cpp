// Lines of the platform's audio stream: each parses or fails cleanly; a
// parsed line's prefix is the line up to its last colon and names the kind
// of its value.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "platform/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = platform::audioParse(line);
  if (!parsed) return 0;
  if (!line.starts_with(parsed->prefix) || parsed->prefix.empty() || parsed->prefix.back() != ':') __builtin_trap();
  if (line.substr(parsed->prefix.size()).find(':') != std::string_view::npos) __builtin_trap();
  const bool isFloat = std::holds_alternative<float>(parsed->value);
  if (isFloat != parsed->prefix.starts_with("volume:")) __builtin_trap();
  return 0;
}
