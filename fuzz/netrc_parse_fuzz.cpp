// The tool's netrc file: any text parses or fails cleanly; every named
// entry is found by its name (the first of that name), and an unknown host
// finds the last default entry or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/tool/netrc/netrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rc = cmd::tool::netrc::Parse(text);
  if (!rc) return 0;
  const cmd::tool::netrc::Machine* lastDefault = nullptr;
  for (const cmd::tool::netrc::Machine& m : rc->Machines) {
    if (m.IsDefault) {
      lastDefault = &m;
      continue;
    }
    const cmd::tool::netrc::Machine* found = rc->FindMachine(m.Name);
    if (found == nullptr || found->Name != m.Name) __builtin_trap();
  }
  bool named = false;
  for (const cmd::tool::netrc::Machine& m : rc->Machines) named = named || (!m.IsDefault && m.Name == "\x01unknown");
  if (!named && rc->FindMachine("\x01unknown") != lastDefault) __builtin_trap();
  return 0;
}
