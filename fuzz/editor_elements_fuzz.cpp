// The form elements of any event that decodes, from the embedded documents:
// elements that validate or a clear error, never a crash, and the event
// left as it was. An event the model's validation accepts always gets its
// elements.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json/json.h"
#include "common/specification/editor/block/functions.h"
#include "common/specification/editor/documents/documents.h"
#include "common/specification/editor/editor.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/inmemory/records.h"
#include "specification/validators.h"

namespace editor = common::specification::editor;

namespace {

const editor::Editor& documents() {
  static const editor::Editor* e = [] {
    auto* made = new editor::Editor;
    auto base = base::htmltemplate::Template("").Funcs(
        editor::block::TemplateFuncs(base::SystemClock(), base::FixedZone("CET", 3600)));
    if (base::Error err = made->AppendBlocksFromFS(base, *editor::documents::Tree())) {
      std::fprintf(stderr, "documents: %s\n", err.Message().c_str());
      std::abort();
    }
    return made;
  }();
  return *e;
}

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n%.*s\n", what, detail.c_str(), static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

// Reading the documents parses every block's queries, which takes far
// longer under the sanitizers than one input may: it happens once, before
// the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)documents();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  specification::inmemory::Event event;
  if (base::json::Unmarshal(input, event)) return 0;
  auto before = base::json::Marshal(event);
  if (!before) return 0;  // a value the encoder refuses (a time beyond its years)

  editor::Exclusions x = editor::Exclusions::New();
  auto elements = documents().ElementsFor(base::Background(), event, x, nullptr, nullptr);
  auto after = base::json::Marshal(event);
  if (!after || *after != *before) fail("the event changed", input, after ? *after : after.error().Message());
  if (elements) {
    for (editor::element::Element& el : *elements) {
      if (base::Error err = el.Validate()) fail("invalid element", input, el.ID + ": " + err.Message());
    }
    return 0;
  }
  if (elements.error().Message().empty()) fail("an error without a message", input, "");
  auto report = specification::ValidateEvent(
      common::specification::runtime::validation::WithIgnoreDynamicDefaultErrors(base::Background()), &event);
  if (report && *report == nullptr) fail("a valid event without elements", input, elements.error().Message());
  return 0;
}
