#include "client/defaults.h"

#include "base/filepath.h"
#include "base/format.h"
#include "base/strings.h"

namespace client {

std::string localDomain(std::string_view testFolder) {
  std::string name = base::filepath::Base(testFolder);
  std::string_view trimmed =
      base::TrimFunc(name, [](char32_t r) { return r == ' ' || r == '.' || r == '/' || r == ':'; });
  if (trimmed.empty()) return "Local";
  return "test-" + std::string(trimmed);
}

internal::RequestKind requestKind(const common::specification::runtime::web::Route& route) {
  if (route.Variable || route.Name == "keepalive.ping") return internal::RequestKind::kQuery;
  for (std::string_view session : {"authenticator.", "observer.", "keepalive."}) {
    if (route.Name.starts_with(session)) return internal::RequestKind::kSession;
  }
  return internal::RequestKind::kChange;
}

base::Error addDefaultRights(authorisation::Authorisation& auth,
                             const common::specification::runtime::web::Route& route) {
  specification::AuthorisationRule rule = specification::AuthorisationRule::kAdministrator;
  if (route.Variable) rule = specification::AuthorisationRule::kUniversal;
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
