// What the service hub decides by itself: the loopback set's name, the
// routes the sentry lets through, which routes are queries, and each
// route's default right.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "authorisation/authorisation.h"
#include "base/error.h"
#include "common/specification/runtime/web/route.h"
#include "internal/requests/durable.h"

namespace client {

// The route names that the sentry lets through unchecked: listing the
// methods and continuing a PAM conversation. Starting an authentication
// and the exchange stay checked, so that a remote peer without rights
// cannot make password guesses that each hold the run loop.
inline const std::vector<std::string> kSentryExemptions{"authenticator.methods", "authenticator.converse"};

// The loopback set's name: "test-" and the test folder's last name, trimmed
// of blanks, dots, slashes and colons; "Local" when nothing is left
// (outside the regression-test mode, whose folder is empty).
std::string localDomain(std::string_view testFolder);

// What route's answers wait for: nothing for a query (a variable of its
// table, or the keep-alive ping, which its table serves as an action
// although it changes nothing); only what it changed of a store for the
// routes of a connection's own state (signing in, observers, keep-alive),
// which no state file holds; the disk for every other action.
internal::RequestKind requestKind(const common::specification::runtime::web::Route& route);

// Registers route's name with its rule, current and default: "administrator", or
// "universal" for a variable, unless its option "right" says which;
// "unsupported right option %q" for any other option.
base::Error addDefaultRights(authorisation::Authorisation& auth,
                             const common::specification::runtime::web::Route& route);

}  // namespace client
