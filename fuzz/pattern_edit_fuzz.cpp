// Writes a text at a pattern in an in-memory event (the input's first line
// is the pattern, the rest the value), as the editor's forms do. The editor
// keeps an edited event only when the write succeeded and the event reads
// back from its JSON (the cursor leaves what it made on the way after a
// refusal, such as an inserted element with an unset type, and the editor
// drops that copy); such an event must survive JSON round trips unchanged.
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
  (void)pattern->GetValue(ctx, base::reflect::Ref::Of(event));
  if (pattern->EditValue(ctx, base::reflect::Ref::Of(event), value)) return 0;  // the editor drops the copy

  // An event that does not encode (a time beyond the encoder's years) or
  // does not read back (a list of days padded with days that have no name)
  // is one the editor refuses. The first encoding may normalise what the
  // write stored (invalid UTF-8 becomes U+FFFD); from then on the round
  // trip must be exact.
  auto first = base::json::Marshal(event);
  if (!first) return 0;
  std::string previous = *first;
  for (int round = 0; round < 2; ++round) {
    specification::inmemory::Event again;
    if (base::Error err = base::json::Unmarshal(previous, again)) {
      if (round == 0) return 0;
      std::fprintf(stderr, "read back: %s\n%s\n", err.Message().c_str(), previous.c_str());
      std::abort();
    }
    auto next = base::json::Marshal(again);
    if (!next || (round == 1 && *next != previous)) {
      std::fprintf(stderr, "round trip differs:\n%s\n%s\n", previous.c_str(), next ? next->c_str() : "(error)");
      std::abort();
    }
    previous = *next;
  }
  return 0;
}
