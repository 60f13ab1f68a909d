// What the desktop programs read from the daemon and the update tool: the
// first byte chooses a view's answer (the rest the body, as
// rootFromResponse reads it) or the update tool's output (the rest lines,
// each read as the check-for-updates sheet reads one). Every dictionary
// the answer holds is walked by each accessor the views use, under each of
// its keys; an answer that may be sent back (JSON, or a binary property
// list) encodes, and its JSON reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "common/plist/marshal.h"
#include "local/encoding.h"
#include "local/error.h"

namespace {

using base::reflect::Any;
using local::Array;
using local::Dictionary;
using local::KIVOQKLEncoding;

void walk(const Any& value, const Any& locale, int depth);

void walkDictionary(const Dictionary& d, const Any& locale, int depth) {
  for (const auto& [key, value] : d) {
    (void)KIVOQKLEncoding::existsInDictionary(d, key);
    auto text = KIVOQKLEncoding::stringFromDictionary(d, key, "fallback");
    (void)KIVOQKLEncoding::string(text, locale);
    (void)KIVOQKLEncoding::string(text, value);
    (void)KIVOQKLEncoding::boolFromDictionary(d, key, false);
    (void)KIVOQKLEncoding::optionalBoolFromDictionary(d, key, std::nullopt);
    const int64_t n = KIVOQKLEncoding::integerFromDictionary(d, key, 0);
    (void)KIVOQKLEncoding::duration(n);
    (void)KIVOQKLEncoding::duration(n, KIVOQKLEncoding::DurationWidth::kNarrow);
    if (auto when = KIVOQKLEncoding::dateFromDictionary(d, key, std::nullopt)) (void)when->String();
    (void)KIVOQKLEncoding::rectFromDictionary(d, key, {});
    if (const Dictionary* inner = KIVOQKLEncoding::dictionaryFromDictionary(d, key, nullptr)) {
      if (inner != value.As<Dictionary>()) __builtin_trap();
    }
    if (const Array* list = KIVOQKLEncoding::arrayFromDictionary(d, key, nullptr)) {
      (void)KIVOQKLEncoding::form(d, list);
    }
    walk(value, locale, depth + 1);
  }
}

void walk(const Any& value, const Any& locale, int depth) {
  if (depth > 64) return;
  if (const Dictionary* d = value.As<Dictionary>()) {
    walkDictionary(*d, locale, depth);
  } else if (const Array* a = value.As<Array>()) {
    for (const Any& item : *a) walk(item, locale, depth + 1);
  }
}

// A root as a view gets it, walked, and sent back as submit would.
void root(std::string_view body) {
  auto decoded = KIVOQKLEncoding::rootFromResponse(nullptr, std::string(body));
  if (!decoded) return;
  const Dictionary* d = decoded->As<Dictionary>();
  const Any none;
  walk(*decoded, d != nullptr && d->contains("locale") ? d->at("locale") : none, 0);
  (void)local::Describe(*decoded);
  if (local::isValidJSONObject(*decoded)) {
    auto once = base::json::Marshal(*decoded);
    if (!once) __builtin_trap();
    auto again = KIVOQKLEncoding::rootFromResponse(nullptr, *once);
    if (!again) __builtin_trap();
    auto twice = base::json::Marshal(*again);
    if (!twice || *twice != *once) __builtin_trap();
  } else if (local::isValidBinaryPropertyList(*decoded)) {
    if (!common::plist::Marshal(decoded->GetRef(), common::plist::Format::kBinary)) __builtin_trap();
  }
}

// The update tool's lines, each a record for the sheet.
void toolLines(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto record = KIVOQKLEncoding::recordFromLine(line);
    if (!record || !*record) continue;
    const Dictionary& d = **record;
    auto locale = d.find("locale");
    walkDictionary(d, locale == d.end() ? Any() : locale->second, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    toolLines(rest);
  } else {
    root(rest);
  }
  return 0;
}
