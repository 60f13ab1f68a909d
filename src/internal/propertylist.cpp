/*
 * Chooses the route by what the source holds: nothing, a part that decodes itself, or a loose
 * value that is marshalled and parsed back.
 */
#include "internal/propertylist.h"

#include <string>

#include "common/plist/deferred.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace internal {

base::Error UnmarshalPropertyList(const base::reflect::Any& source, base::reflect::Ref destination) {
  if (!source.HasValue()) return {};
  if (const auto* kept = source.As<common::plist::Deferred>()) return kept->Decode(destination);
  // Values this process holds, written out just now.
  std::string bytes = QK_TRY(common::plist::Marshal(source, common::plist::Format::kBinary));
  return common::plist::Unmarshal(bytes, destination, {.maxBytes = common::plist::kNoBudget}).err;
}

}  // namespace internal
