// One request of the tool: an API operation's name and its arguments, as the
// tool sends it and as a configuration file (an array of these) holds it.
#pragma once

#include <map>
#include <string>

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

}  // namespace cmd::tool::api
