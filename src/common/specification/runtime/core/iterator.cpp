/*
 * Holds the two sentinel errors of the typed walks and the test that matches one element against
 * an identifier. The test tries the text forms first, then the identifier interface, and fails for
 * anything else, so a wrong element type is never taken for a mere mismatch.
 */
#include "common/specification/runtime/core/iterator.h"

#include <memory>
#include <optional>
#include <string>

#include "base/format.h"
#include "common/specification/runtime/unique/unique.h"

namespace common::specification::runtime {

const base::Error ErrStopWalk = base::New("stop walk");
const base::Error ErrUnexpectedType = base::New("unexpected type");

base::Result<bool> IsUniqueWithIdentifier(std::string_view identifier, const Element& element) {
  if (const auto* s = element.Get<std::string>()) return *s == identifier;
  auto nilReference = [&] {
    return std::unexpected(base::Errorf("nil element can not match UniqueIdentifier, %s", element.TypeName()));
  };
  // An empty reference is an error and not false, so a search that passes errors on stops here
  // instead of skipping the element.
  if (const auto* p = element.Get<std::optional<std::string>>()) {
    if (!*p) return nilReference();
    return **p == identifier;
  }
  if (const auto* p = element.Get<std::shared_ptr<std::string>>()) {
    if (!*p) return nilReference();
    return **p == identifier;
  }
  if (const auto* p = element.Get<std::shared_ptr<const std::string>>()) {
    if (!*p) return nilReference();
    return **p == identifier;
  }
  // Only the second half of the pair is compared.
  if (auto u = element.Cast<const unique::UniqueIdentifier>()) return u->UniqueIdentifierValue().second == identifier;
  return std::unexpected(base::Errorf("element does not implement UniqueIdentifier, %s", element.TypeName()));
}

}  // namespace common::specification::runtime
