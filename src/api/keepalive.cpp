/*
 * Answers a ping with success at once, touching no state.
 */
#include "api/keepalive.h"

namespace api {

base::Error KeepAlive::Ping(const base::Context&) { return {}; }

}  // namespace api
