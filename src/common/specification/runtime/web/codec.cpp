#include "common/specification/runtime/web/codec.h"

#include "base/json/json.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace common::specification::runtime::web::codec {

base::Result<std::string_view> DecodeJSON(std::string_view body, base::reflect::Ref record) {
  return base::json::DecodeFirst(body, record);
}

base::Error DecodePlist(std::string_view body, base::reflect::Ref record) {
  return common::plist::Unmarshal(body, record).err;
}

base::Result<std::string> EncodeJSON(base::reflect::Ref value) { return base::json::Encode(value); }

base::Result<std::string> EncodePlistXML(base::reflect::Ref value) {
  return common::plist::Marshal(value, common::plist::Format::kXML);
}

}  // namespace common::specification::runtime::web::codec
