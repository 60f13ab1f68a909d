// The protocol APIs that every API connection speaks beside the schedule
// API, as one router: authentication of the connection, the keep-alive
// ping, then observation of variables. Every route also answers POST.
//
//   auto auth = QK_TRY(authentication::specification::NewAPIWithSentry(sentry, facade));
//   auto router = QK_TRY(api::protocol::NewWebInterface(sentry, annotator, auth, *observer));
//   api::Mount(*router, "/api/", ...);
#pragma once

#include <memory>

#include "authentication/specification/api.h"
#include "base/error.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/interfaces.h"
#include "common/specification/runtime/web/router.h"
#include "observer/observer.h"

namespace api::protocol {

// The authenticator's routes over authenticator (already behind the
// sentry), "keepalive.ping" over a keep-alive facade, then the observer's
// routes over a facade of observation (the hub's, which outlives the router);
// the sentry guards the last two. The first error ends it with no router.
base::Result<std::shared_ptr<common::specification::runtime::web::Router>> NewWebInterface(
    std::shared_ptr<const common::specification::runtime::Sentry> sentry,
    common::specification::runtime::annotation::AnnotatorPtr annotator,
    std::shared_ptr<const authentication::specification::API> authenticator, observer::Observer& observation);

}  // namespace api::protocol
