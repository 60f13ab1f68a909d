// Feeds any input to the property-list decoder, into an any-value and into a
// record; what decodes into an any-value must encode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace fuzzrec {

struct Item {
  std::string Name;
  int64_t Count = 0;
  // Stays empty until a value is stored, so a missing key can be told from a real of 0.
  std::optional<double> Real;
  std::vector<uint8_t> Data;
  // Data can grow with its input, but this holds exactly four bytes whatever length the document
  // gives.
  std::array<uint8_t, 4> Four{};
  base::Time When;
  common::plist::UID Ref;
};
QK_RECORD(Item, QK_FIELD(Name, "plist:\"name\""), QK_FIELD(Count, "plist:\"count\""),
          QK_FIELD(Real, "plist:\"real\""), QK_FIELD(Data, "plist:\"data\""), QK_FIELD(Four, "plist:\"four\""),
          QK_FIELD(When, "plist:\"when\""), QK_FIELD(Ref, "plist:\"ref\""))
QK_DEFINE_RECORD(Item)

struct Doc {
  // Null in a fresh Doc, so the embedded fields start with no Item to be written into.
  std::shared_ptr<Item> item;
  std::vector<Item> Items;
  std::map<std::string, base::reflect::Any> Extra;
  std::vector<std::string> Names;
};
QK_RECORD(Doc, QK_EMBED(item), QK_FIELD(Items, "plist:\"items\""), QK_FIELD(Extra, "plist:\"extra\""),
          QK_FIELD(Names, "plist:\"names\""))
QK_DEFINE_RECORD(Doc)

}  // namespace fuzzrec

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace common::plist;
  std::string_view doc(reinterpret_cast<const char*>(data), size);

  base::reflect::Any any;
  // An any-value left empty is skipped, since the encoding check below needs a value.
  if (!Unmarshal(doc, any).err && any.HasValue()) {
    auto again = Marshal(any, Format::kBinary);
    if (!again) std::abort();
  }

  // Decoded separately from the same bytes; the result is dropped, so a refusal is as acceptable
  // as a success.
  fuzzrec::Doc record;
  (void)Unmarshal(doc, record);
  return 0;
}
