// JSON decoding of arbitrary bytes into plain values and into a record;
// whatever decodes encodes, and the encoding decodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "round_trip.h"

namespace fuzzrec {
struct Item {
  std::optional<std::string> Name;
  std::optional<int64_t> Count;
  std::optional<double> Real;
  std::optional<std::vector<std::shared_ptr<Item>>> Items;
  std::map<std::string, bool> Flags;
  std::vector<uint8_t> Data;
  std::optional<base::Time> When;
};
QK_RECORD(Item, QK_FIELD(Name, "json:\"name,omitempty\""), QK_FIELD(Count, "json:\"count,omitempty\""),
          QK_FIELD(Real, "json:\"real,omitempty\""), QK_FIELD(Items, "json:\"items,omitempty\""),
          QK_FIELD(Flags, "json:\"flags\""), QK_FIELD(Data, "json:\"data\""),
          QK_FIELD(When, "json:\"when,omitempty\""))
QK_DEFINE_RECORD(Item)
}  // namespace fuzzrec

namespace {
template <class T>
void RoundTrip(std::string_view text) {
  T v{};
  if (!base::json::Unmarshal(text, v)) fuzz::JSONWritesBack(v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip<base::reflect::Any>(text);
  RoundTrip<fuzzrec::Item>(text);
  std::vector<fuzzrec::Item> first;
  (void)base::json::DecodeFirst(text, first);
  return 0;
}
