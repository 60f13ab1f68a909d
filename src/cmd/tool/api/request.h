// One request of the tool: an API operation's name and its arguments, as the
// tool sends it and as a configuration file (an array of these) holds it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace cmd::tool::api {

struct Request {
  // The operation's name ("scheduler.setenabled"). A C++ member cannot bear
  // its record's name, so the field is Name; its keys are "request".
  std::string Name;
  // The arguments by name; any property-list value.
  std::map<std::string, base::reflect::Any> Parameters;
};
QK_RECORD(Request, QK_FIELD(Name, "json:\"request\" plist:\"request\""),
          QK_FIELD(Parameters, "json:\"parameters,omitempty\" plist:\"parameters,omitempty\""))

// The configuration file of requests: an XML property list, one tab per
// level, keys in byte order ("parameters" before "request"), no newline
// after the closing tag. A value that has no property-list form fails with
// "encoding requests: %w".
base::Result<std::string> MarshalFileConfiguration(const std::vector<Request>& requests);

// One request as a configuration file holds it, read: its arguments absent
// (it is then sent without any, as a GET) or present, even empty.
struct FileRequest {
  std::string Name;
  std::optional<std::map<std::string, base::reflect::Any>> Parameters;
};
QK_RECORD(FileRequest, QK_FIELD(Name, "plist:\"request\""), QK_FIELD(Parameters, "plist:\"parameters\""))

// The requests of a configuration file in any property-list form: an array
// of dictionaries with "request" and optionally "parameters".
base::Result<std::vector<FileRequest>> UnmarshalFileConfiguration(std::string_view bytes);

}  // namespace cmd::tool::api
