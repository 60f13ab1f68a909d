// Writes a text at a pattern in an in-memory event (the input's first line
// is the pattern, the rest the value), as the editor's forms do. Whatever
// the write did, the event must survive a JSON round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "common/edit/edit.h"
#include "common/specification/editor/query/query.h"
#include "specification/inmemory/records.h"

namespace query = common::specification::editor::query;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t line = input.find('\n');
  std::string_view path = input.substr(0, line);
  std::string value(line == std::string_view::npos ? std::string_view() : input.substr(line + 1));

  auto pattern = query::ParsePattern(path);
  if (!pattern) return 0;
  static const base::Context ctx = common::edit::WithTag(base::Background(), "json");
  specification::inmemory::Event event;
  (void)pattern->EditValue(ctx, base::reflect::Ref::Of(event), value);  // refusals are fine
  (void)pattern->GetValue(ctx, base::reflect::Ref::Of(event));

  auto first = base::json::Marshal(event);
  if (!first) return 0;  // a value the encoder refuses (a time beyond its years)
  specification::inmemory::Event again;
  if (base::Error err = base::json::Unmarshal(*first, again)) {
    std::fprintf(stderr, "read back: %s\n%s\n", err.Message().c_str(), first->c_str());
    std::abort();
  }
  auto second = base::json::Marshal(again);
  if (!second || *second != *first) {
    std::fprintf(stderr, "round trip differs:\n%s\n%s\n", first->c_str(), second ? second->c_str() : "(error)");
    std::abort();
  }
  return 0;
}
