// The access check every generated API runs before each operation, by the
// operation's route name:
//
//   1. names that are all in the exclusion set pass (an empty list never);
//   2. on a local connection (internal, i.e. marked as the daemon's own by
//      network::connection::Internal, a unix socket, or TCP accepted on a
//      loopback address) names whose rule is "universal" pass;
//   3. an authenticated session passes;
//   4. so does a session that passive authentication (client certificate or
//      local peer) authenticates now, unless the request's context holds
//      false under enforcerAllow;
//   5. anything else is refused with 403 "authorisation required".
//
// Any other refusal is a 403 that wraps its cause. Runs on the run loop.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "authentication/authenticator.h"
#include "authorisation/authorisation.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "common/specification/runtime/core/interfaces.h"

namespace authentication {

// The context key of the flag "passive-authentication": false forbids
// passive authentication for the requests made under the context; true,
// another kind of value, or none allows it.
//
//   ctx = base::WithValue<authentication::enforcerAllow>(ctx, std::any(false));
struct enforcerAllow {
  using Type = std::any;
  static constexpr std::string_view kText = "passive-authentication";
};

// The sentry's own refusal: status 403, "authorisation required".
extern const base::Error ErrAuthorisationRequired;

// A check of one request parameter.
using EnforceByParameterFunc =
    std::function<base::Error(const base::Context& ctx, const std::string& name, const std::any& value)>;

class Sentry final : public common::specification::runtime::Sentry {
 public:
  // auth and rights are the hub's and outlive the sentry.
  Sentry(base::Logger logger, Authenticator& auth, authorisation::Authorisation& rights,
         std::set<std::string> exclude);

  base::Error Enforce(const base::Context& ctx, const std::vector<std::string>& names) const override;
  // The identified user of the request's client (identification is enough:
  // no authentication, rights or authority needed).
  base::Result<std::string> UserID(const base::Context& ctx) const;

  // Registers a parameter's check before serving; "duplicate %q enforce".
  base::Error AddEnforceParameter(const std::string& name, EnforceByParameterFunc check);
  // Runs the check of name: none registered, or a failing check, refuses
  // with 403.
  base::Error EnforceParameter(const base::Context& ctx, const std::string& name, const std::any& value) const;

 private:
  base::Result<bool> isLocalConnection(const base::Context& ctx) const;
  base::Result<bool> requireAdministrator(const base::Context& ctx, const std::vector<std::string>& names) const;

  base::Logger logger_;
  Authenticator* auth_;
  authorisation::Authorisation* rights_;
  std::set<std::string> exclude_;
  std::map<std::string, EnforceByParameterFunc> byParameter_;
};

// Whether an address text ("127.0.0.1:8443", "[::1]:8443") is a loopback
// address: 127/8, its IPv4-mapped form, or ::1. Fails for a text that holds
// no IP address and port.
base::Result<bool> isLoopback(std::string_view address);

}  // namespace authentication
