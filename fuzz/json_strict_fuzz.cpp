// JSON decoding in strict mode (unknown members refused): strict decoding
// succeeds only where lenient decoding does, to the same value, and fails
// otherwise with the lenient error or an unknown field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace fuzzrec {
struct Inner {
  std::optional<std::string> Type;
  int64_t Delay = 0;
};
QK_RECORD(Inner, QK_FIELD(Type, "json:\"type,omitempty\""), QK_FIELD(Delay, "json:\"delay\""))
QK_DEFINE_RECORD(Inner)
struct Outer {
  Inner inner;  // promoted
  std::optional<std::string> Name;
  std::optional<std::string> Label;
  double Real = 0;
  std::vector<std::shared_ptr<Outer>> Children;
  std::map<std::string, Inner> ByName;
  base::json::RawMessage Raw;
  base::reflect::Any Extra;
};
QK_RECORD(Outer, QK_EMBED(inner), QK_FIELD(Name, "json:\"name,omitempty\""),
          QK_FIELD(Label, "json:\"Name,omitempty\""), QK_FIELD(Real, "json:\"real\""),
          QK_FIELD(Children, "json:\"children\""), QK_FIELD(ByName, "json:\"byName\""), QK_FIELD(Raw, "json:\"raw\""),
          QK_FIELD(Extra, "json:\"extra\""))
QK_DEFINE_RECORD(Outer)
}  // namespace fuzzrec

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::json::DecodeOptions strict;
  strict.disallow_unknown_fields = true;
  fuzzrec::Outer a, b;
  base::Error es = base::json::Unmarshal(text, a, strict);
  base::Error el = base::json::Unmarshal(text, b);
  if (!es) {
    if (el) std::abort();
    auto ja = base::json::Marshal(a);
    auto jb = base::json::Marshal(b);
    if (ja.has_value() != jb.has_value() || (ja && *ja != *jb)) std::abort();
    if (ja) {
      fuzzrec::Outer c;
      if (base::json::Unmarshal(*ja, c, strict)) std::abort();  // what is written has no unknown members
    }
    return 0;
  }
  if (!es.Message().starts_with("json: unknown field ") && (!el || el.Message() != es.Message())) std::abort();
  return 0;
}
