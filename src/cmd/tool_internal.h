// Pieces of the tool mode open to its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/requests.h"
#include "network/client/client.h"

namespace cmd {

// A "dnssd" URL's host as the name and the domain to resolve it in:
// "Office-Mac" is office-mac in "local.", "office-mac.example."
// office-mac in "example", "office." office in "local.".
std::pair<std::string, std::string> dnssdName(std::string_view host);

// What the tool says of a request's parameter names, by its operation's in
// the schedule's model: a name the operation does not know is sent as given
// (a daemon ignores it), with a warning that names the operation's own; a
// refusal (400) names the operation's parameters (with their defaults) and
// those the request gave (a list or dictionary read as json said as such,
// with what that means for its dates), so that a missing or misspelt one
// shows. Nothing is said of a request whose operation the model does not
// hold.
std::vector<std::string> unknownParameterWarnings(std::string_view request,
                                                  const std::optional<network::client::Parameters>& parameters);
std::optional<std::string> refusalHint(std::string_view request,
                                       const std::optional<network::client::Parameters>& parameters,
                                       const ParameterSources& sources = {});

// What a refusal (400) of a request whose body holds more records than the
// daemon reads from one request means, and what to do instead; nothing for
// a body within the bound.
std::optional<std::string> tooManyRecordsHint(std::string_view request,
                                              const std::optional<network::client::Parameters>& parameters);

}  // namespace cmd
