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

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/tool/api/request.h"

namespace cmd {

// Where each of a request's parameters was read from, by parameter name:
// the source its value names ("json", "plist", "text", "raw", or another),
// none for a value written out on the command line.
using ParameterSources = std::map<std::string, std::string>;

// The requests in word order; the first failure ends the reading. A value
// its source cannot give fails naming the parameter, where it was read
// from and, for a property list that names none, the line where reading
// stopped. With sources, one entry per request is appended to it.
base::Result<std::vector<tool::api::Request>> requestsFromArguments(const std::vector<std::string>& words,
                                                                     std::vector<ParameterSources>* sources = nullptr);

}  // namespace cmd
