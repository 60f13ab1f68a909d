/*
 * Builds three route tables, adds POST to each and joins them into one router. The observer and
 * keep-alive facades are wrapped by the sentry before their tables are made, so a request passes
 * it ahead of the facade. An error at a step returns at once and drops the tables built so far.
 */
#include "api/protocol/protocol.h"

#include <utility>
#include <vector>

#include "api/keepalive.h"
#include "api/observer.h"
#include "authentication/specification/web.h"
#include "keepalive/specification/api.h"
#include "keepalive/specification/web.h"
#include "observer/specification/api.h"
#include "observer/specification/web.h"

namespace api::protocol {

namespace rt = ::common::specification::runtime;

base::Result<std::shared_ptr<rt::web::Router>> NewWebInterface(
    std::shared_ptr<const rt::Sentry> sentry, rt::annotation::AnnotatorPtr annotator,
    std::shared_ptr<const authentication::specification::API> authenticator, observer::Observer& observation) {
  auto auth = authentication::specification::NewWebInterface(annotator, std::move(authenticator));
  if (base::Error err = auth->AppendMethod("POST")) return std::unexpected(err);

  auto observerAPI = observer::specification::NewAPIWithSentry(sentry, std::make_shared<Observer>(observation));
  if (!observerAPI) return std::unexpected(observerAPI.error());
  auto observe = observer::specification::NewWebInterface(annotator, *observerAPI);
  if (base::Error err = observe->AppendMethod("POST")) return std::unexpected(err);

  auto keepAliveAPI = keepalive::specification::NewAPIWithSentry(std::move(sentry), std::make_shared<KeepAlive>());
  if (!keepAliveAPI) return std::unexpected(keepAliveAPI.error());
  auto keepAlive = keepalive::specification::NewWebInterface(annotator, *keepAliveAPI);
  if (base::Error err = keepAlive->AppendMethod("POST")) return std::unexpected(err);

  // The order here, not the order of building, is the order in which the router walks its routes.
  return rt::web::MultiRouter({std::move(auth), std::move(keepAlive), std::move(observe)});
}

}  // namespace api::protocol
