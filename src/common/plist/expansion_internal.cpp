#include "common/plist/expansion_internal.h"

#include <algorithm>

#include "base/format.h"

namespace common::plist::detail {
namespace {

// Texts and data this short cost no more per meeting than a reference to
// them costs in a binary document, so they are not tracked.
constexpr size_t kShortLeaf = 64;

bool worthTracking(const cfValue* node) {
  switch (node->kind()) {
    case cfValue::Kind::kDictionary:
    case cfValue::Kind::kArray: return true;
    case cfValue::Kind::kString: return static_cast<const cfString*>(node)->text().size() > kShortLeaf;
    case cfValue::Kind::kData: return static_cast<const cfData*>(node)->bytes().size() > kShortLeaf;
    default: return false;
  }
}

}  // namespace

bool repeatGuard::enter(const cfValue* node, bool held_elsewhere, uint64_t written) {
  if (!held_elsewhere || !worthTracking(node)) return false;
  if (seen_.insert(node).second) return false;
  if (depth_++ == 0) start_ = written;
  checkSlow(written);
  return true;
}

void repeatGuard::leave(uint64_t written) {
  if (--depth_ == 0) repeated_ += written - start_;
}

void repeatGuard::checkSlow(uint64_t written) const {
  uint64_t again = repeated_ + (written - start_);
  uint64_t once = written - again;
  uint64_t limit = std::max(kMinExpansion, kExpansionPerByte * once);
  if (again > limit) {
    throw encodeAbort{base::Errorf("plist: shared values expand to more than %d bytes when written out", limit)};
  }
}

}  // namespace common::plist::detail
