// The tool's request notation: the words after its flags, read into the
// requests to send.
//
//   build.version build.revision                  two requests
//   scheduler.setenabled enabled:boolean=true     one, with "enabled" true
//   eventstore.store events=(plist:https://h/e.plist)
//
// A word without "=" names a request; a word with one sets a parameter of
// the request named last (see cmd/tool/parameter for values and types).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/tool/api/request.h"

namespace cmd {

// The requests in word order; the first failure ends the reading.
base::Result<std::vector<tool::api::Request>> requestsFromArguments(const std::vector<std::string>& words);

}  // namespace cmd
