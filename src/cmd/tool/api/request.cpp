#include "cmd/tool/api/request.h"

#include "base/format.h"
#include "common/plist/marshal.h"

namespace cmd::tool::api {

QK_DEFINE_RECORD(Request)

base::Result<std::string> MarshalFileConfiguration(const std::vector<Request>& requests) {
  auto text = common::plist::MarshalIndent(requests, common::plist::Format::kXML, "\t");
  if (!text) return std::unexpected(base::Errorf("encoding requests: %w", text.error()));
  return text;
}

}  // namespace cmd::tool::api
