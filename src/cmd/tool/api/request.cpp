#include "cmd/tool/api/request.h"

#include "base/format.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace cmd::tool::api {

QK_DEFINE_RECORD(Request)

base::Result<std::string> MarshalFileConfiguration(const std::vector<Request>& requests) {
  auto text = common::plist::MarshalIndent(requests, common::plist::Format::kXML, "\t");
  if (!text) return std::unexpected(base::Errorf("encoding requests: %w", text.error()));
  return text;
}

QK_DEFINE_RECORD(FileRequest)

base::Result<std::vector<FileRequest>> UnmarshalFileConfiguration(std::string_view bytes) {
  // Read as the daemon reads the administrator's file configuration.
  std::vector<FileRequest> requests;
  QK_RETURN_IF_ERROR(common::plist::Unmarshal(bytes, requests, {.maxBytes = common::plist::kNoBudget}).err);
  return requests;
}

}  // namespace cmd::tool::api
