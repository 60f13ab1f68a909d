// Parses any text as a query: an error, or a query whose text form and
// identifiers can be taken. Every parse starts a lexing thread, which must
// end with it (a parse that stops early stops its lexer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/specification/editor/query/query.h"

namespace query = common::specification::editor::query;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto q = query::Parse(text);
  if (q) {
    std::string printed = q->String();
    auto ids = q->Identifiers();
    if (!ids) std::abort();  // the parser gives every pattern its root name
  }
  auto p = query::ParsePattern(text);
  if (p) (void)p->String();
  return 0;
}
