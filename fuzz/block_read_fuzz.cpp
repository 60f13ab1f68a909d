// Any bytes as a block document: reading fails cleanly, or gives a block
// whose document form reads back to the same header and body.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/io/io.h"
#include "base/json/json.h"
#include "common/specification/editor/block/block.h"

namespace block = common::specification::editor::block;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::htmltemplate::Template root("");
  base::io::StringReader r(std::string(reinterpret_cast<const char*>(data), size));
  auto b = block::Read(root, r, "fuzz");
  if (!b) return 0;
  auto text = b->MarshalText();
  if (!text) return 0;  // a template that is no JSON value cannot be written
  base::io::StringReader again(*text);
  auto back = block::Read(root, again, "fuzz");
  if (!back || back->Contents() != b->Contents()) std::abort();
  auto second = back->MarshalText();
  if (!second || *second != *text) std::abort();
  return 0;
}
