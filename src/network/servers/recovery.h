// The wrapper around every handler a server runs: it logs each request
// served and contains a handler's unexpected failure (an exception that
// escapes it) to that one request.
#pragma once

#include "base/http/http.h"
#include "base/log.h"

namespace network::servers {

// Runs h for every request. A normal return logs "served" at debug level on
// access with "url", "addr" and "time" (the duration). An escaping exception
// logs "recovery from panic" at error level on error with "url" and "panic"
// (the exception's text), writes this thread's stack to standard error and
// answers 500 (nothing when the response has begun, or when the request's
// "Connection" header is exactly "Upgrade"); nothing is logged as served.
// With answeredOnly (a head check, whose request is served later when it
// answers nothing), "served" is logged only when h began an answer.
base::http::Handler RecoveryHandler(base::http::Handler h, base::Logger access, base::Logger error,
                                    bool answeredOnly = false);

}  // namespace network::servers
