#include "common/plist/records.h"

#include <algorithm>
#include <unordered_map>

#include "base/io/io.h"
#include "common/plist/parse_internal.h"

namespace common::plist {
namespace {

// Counts with a saturating sum; each node's count is kept, so that a node
// shared by many parents is walked once however often it is reached.
class counter {
 public:
  explicit counter(uint64_t limit) : limit_(limit) {}

  // The dictionaries and array items inside node, node itself counted when
  // it is a dictionary.
  uint64_t inside(const cfValue* node) {
    if (node == nullptr) return 0;
    if (node->kind() != cfValue::Kind::kDictionary && node->kind() != cfValue::Kind::kArray) return 0;
    if (auto it = known_.find(node); it != known_.end()) return it->second;
    uint64_t n = 0;
    if (node->kind() == cfValue::Kind::kDictionary) {
      n = 1;
      for (const Node& v : static_cast<const cfDictionary*>(node)->values) {
        if (n > limit_) break;
        n = add(n, inside(v.get()));
      }
    } else {
      for (const Node& v : static_cast<const cfArray*>(node)->values) {
        if (n > limit_) break;
        bool dictionary = v && v->kind() == cfValue::Kind::kDictionary;
        n = add(n, inside(v.get()) + (dictionary ? 0 : 1));
      }
    }
    known_.emplace(node, n);
    return n;
  }

 private:
  uint64_t add(uint64_t a, uint64_t b) const { return std::min(a + b, limit_ + 1); }

  uint64_t limit_;
  std::unordered_map<const cfValue*, uint64_t> known_;
};

}  // namespace

uint64_t detail::CountTree(const cfValue* root, uint64_t limit) { return std::min(counter(limit).inside(root), limit + 1); }

base::Result<uint64_t> CountRecords(std::string_view data, uint64_t limit) {
  base::io::BytesReader source(data);
  return detail::CountDocumentRecords(source, limit);
}

}  // namespace common::plist
