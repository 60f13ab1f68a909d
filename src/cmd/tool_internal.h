// Pieces of the tool mode open to its tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace cmd {

// A "dnssd" URL's host as the name and the domain to resolve it in:
// "Office-Mac" is office-mac in "local.", "office-mac.example."
// office-mac in "example", "office." office in "local.".
std::pair<std::string, std::string> dnssdName(std::string_view host);

}  // namespace cmd
