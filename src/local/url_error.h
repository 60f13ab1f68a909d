// The URL domain's codes for what failed in a transfer of the HTTPS client:
// the error a URL session hands to its callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace local {

// URLError:  a framework error of NSURLErrorDomain whose description is
// the transport's text: cancelled -999; time-out -1001; unsupported URL
// -1002; host not found -1003; cannot connect -1004; connection lost once
// the request went out -1005; the server's certificate expired -1201,
// otherwise untrusted (host, signature) -1202, of an unknown issuer (also
// with no authority to trust at all) -1203, not yet valid -1204; a TLS alert refusing our certificate: "certificate
// required" -1206, any other -1205; any other handshake failure -1200;
// anything else -1 (unknown).
base::Error URLError(const base::Error& err);
int64_t URLErrorCode(const base::Error& err);
// The verification's own text when err is a server certificate refused
// (-1201 to -1204): what failed in the chain; none otherwise.
std::optional<std::string> TrustResultDetails(const base::Error& err);

}  // namespace local
