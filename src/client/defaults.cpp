/*
 * Derives a domain name from a test folder, a request kind from a route, and a registered right
 * from a route. The three functions share no state and don't call one another. The first two are
 * plain computations, while the last changes the Authorisation it is given.
 */
#include "client/defaults.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/filepath.h"
#include "base/format.h"
#include "base/strings.h"

namespace client {

std::string localDomain(std::string_view testFolder) {
  // Only the ends are trimmed: "/tmp/ .r:1. " has the last element " .r:1. ", which becomes "r:1"
  // and keeps its inner colon.
  std::string name = base::filepath::Base(testFolder);
  std::string_view trimmed =
      base::TrimFunc(name, [](char32_t r) { return r == ' ' || r == '.' || r == '/' || r == ':'; });
  if (trimmed.empty()) return "Local";
  return "test-" + std::string(trimmed);
}

internal::RequestKind requestKind(const common::specification::runtime::web::Route& route) {
  // The actions that only read: a ping, a computation from its arguments,
  // a history. They change nothing, so their answers never wait for the
  // disk nor tell of an earlier change's write.
  static constexpr std::string_view kReads[] = {"keepalive.ping", "astronomic.sunobservation", "eventstore.history"};
  // Tested before the prefixes, because "keepalive.ping" also begins with "keepalive." and would
  // otherwise count as kSession.
  if (route.Variable || std::ranges::find(kReads, route.Name) != std::end(kReads)) return internal::RequestKind::kQuery;
  for (std::string_view session : {"authenticator.", "observer.", "keepalive."}) {
    if (route.Name.starts_with(session)) return internal::RequestKind::kSession;
  }
  return internal::RequestKind::kChange;
}

base::Error addDefaultRights(authorisation::Authorisation& auth,
                             const common::specification::runtime::web::Route& route) {
  specification::AuthorisationRule rule = specification::AuthorisationRule::kAdministrator;
  if (route.Variable) rule = specification::AuthorisationRule::kUniversal;
  // An explicit option wins over the variable flag. An unknown value returns before AddRight, so
  // nothing is registered for that route.
  if (auto option = route.Option("right")) {
    if (*option == "universal") {
      rule = specification::AuthorisationRule::kUniversal;
    } else if (*option == "administrator") {
      rule = specification::AuthorisationRule::kAdministrator;
    } else {
      return base::Errorf("unsupported right option %q", *option);
    }
  }
  return auth.AddRight(route.Name, rule, rule);
}

}  // namespace client
