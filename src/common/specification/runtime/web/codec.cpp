#include "common/specification/runtime/web/codec.h"

#include <algorithm>
#include <vector>

#include "base/budget.h"
#include "base/json/direct.h"
#include "base/json/json.h"
#include "common/plist/marshal.h"
#include "common/plist/records.h"
#include "common/plist/unmarshal.h"

namespace common::specification::runtime::web::codec {

namespace {

// The request's budget when one is in scope; a table used outside a
// request (the daemon's own calls) builds up to the cap.
int64_t bodyBudget() { return base::RunningBudget() != nullptr ? base::kDefaultBudget : base::kBudgetCap; }

}  // namespace

base::Result<std::string_view> DecodeJSON(std::string_view body, base::reflect::Ref record) {
  return base::json::DecodeFirst(body, record, {.max_bytes = bodyBudget()});
}

base::Error DecodePlist(std::string_view body, base::reflect::Ref record) {
  return common::plist::Unmarshal(body, record, {.maxBytes = bodyBudget()}).err;
}

uint64_t CountJSONRecords(std::string_view body, uint64_t limit) {
  // One entry per open container: whether it is an array whose next value
  // is a new item. Every container but the outermost is an item or an
  // object, so the stack stays within the count.
  struct open {
    bool array;
    bool awaitingItem;
  };
  std::vector<open> stack;
  uint64_t n = 0;
  // A value begins: an array's item counts unless it is an object, which
  // counts by itself.
  auto value = [&](bool object) {
    if (!stack.empty() && stack.back().array && stack.back().awaitingItem) {
      stack.back().awaitingItem = false;
      if (!object) ++n;
    }
    if (object) ++n;
  };
  for (size_t i = 0; i < body.size() && n <= limit; ++i) {
    switch (body[i]) {
      case '"':
        value(false);
        for (++i; i < body.size() && body[i] != '"'; ++i) {
          if (body[i] == '\\') ++i;
        }
        break;
      case '{':
        value(true);
        stack.push_back({false, false});
        break;
      case '[':
        value(false);
        stack.push_back({true, true});
        break;
      case '}':
      case ']':
        if (!stack.empty()) stack.pop_back();
        break;
      case ',':
        if (!stack.empty() && stack.back().array) stack.back().awaitingItem = true;
        break;
      case ':':
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      default:
        value(false);  // a number or a literal; only its first byte counts
        break;
    }
  }
  return std::min(n, limit + 1);
}

base::Result<uint64_t> CountPlistRecords(std::string_view body, uint64_t limit) {
  return common::plist::CountRecords(body, limit);
}

base::Error EncodeJSONTo(base::reflect::Ref value, const std::function<base::Error(std::string_view)>& write) {
  return base::json::EncodeTo(value, write);
}

base::Result<std::string> EncodePlistXML(base::reflect::Ref value) {
  return common::plist::Marshal(value, common::plist::Format::kXML);
}

}  // namespace common::specification::runtime::web::codec
