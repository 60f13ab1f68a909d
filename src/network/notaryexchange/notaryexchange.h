// One exchange with the daemon's notary over its unix socket: the one code
// that the tool's notary client and the desktop programs' notary client
// share.
//
//   SignatureReply reply;
//   QK_RETURN_IF_ERROR(network::notaryexchange::Exchange(ctx, "/var/tmp/kivo.tarnwick/notary",
//                                                        base::reflect::Ref::Of(request), base::reflect::Ref::Of(reply)));
#pragma once

#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "base/setting.h"
#include "base/time.h"

namespace network::notaryexchange {

// Bounds of one exchange, the notary's own: a reply longer than this, or
// slower (from the connection on), fails.
inline constexpr base::Duration kDefaultDeadline = 10 * base::Second;
inline base::Setting<base::Duration> NotaryDeadline{kDefaultDeadline};
inline constexpr size_t kMaxReplySize = size_t{64} << 10;

// A notary run by anyone but root or this process's effective user: anyone
// may serve a socket in a shared folder, and the request goes nowhere else.
extern const base::Error ErrUntrustedNotary;

// One exchange with the notary at path (absolute): one connection, the
// peer checked ("untrusted notary: uid N", nothing written), the request
// written as one line of JSON and one JSON value read into reply (a record
// or a value tree). A missing socket, a refused connection and the like
// come back as the system's errors (base::Errno in the chain); the deadline
// as base::DeadlineExceeded.
base::Error Exchange(const base::Context& ctx, const std::string& path, base::reflect::Ref request,
                     base::reflect::Ref reply);

}  // namespace network::notaryexchange
