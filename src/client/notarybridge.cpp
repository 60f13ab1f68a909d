/*
 * Pushes the listener set's URLs and the self-signed certificate into the notary, both on request
 * and when a notification reports a change. The factory registers the bridge as observer, Update
 * pushes both facts, and BroadcasterDidNotify repeats just the push that the notification's name
 * calls for. Each push reads the current state afresh, so nothing is cached between calls.
 */
#include "client/notarybridge.h"

#include <string>
#include <vector>

#include "specification/inmemory/records.h"

namespace client {

std::unique_ptr<notaryBridge> newNotaryBridge(const base::Context& /*ctx*/, broadcast::BroadcastController& bc,
                                              authentication::notary::Notary& notary,
                                              network::servers::Servers* servers,
                                              certificate::Certificates* certificates, base::Logger logger) {
  auto bridge = std::make_unique<notaryBridge>(bc, std::move(logger), notary, servers, certificates);
  // The controller is handed a bare pointer to the bridge; the destructor removes the observations
  // before that pointer goes stale.
  if (servers != nullptr) bc.AddObserver(bridge.get(), servers->Self(), {"api.servers.didset", "api.servers.didremove"});
  if (certificates != nullptr) bc.AddObserver(bridge.get(), certificates->Broadcaster(), {"certificates.didchange"});
  return bridge;
}

base::Error notaryBridge::Update(const base::Context& ctx) {
  QK_RETURN_IF_ERROR(updateURLs(ctx));
  return updateCertificate(ctx);
}

base::Error notaryBridge::updateURLs(const base::Context& ctx) {
  if (servers_ == nullptr) return base::Error();
  std::vector<std::string> urls;
  // On failure QK_TRY returns here, before SetURL, so the notary keeps its earlier URLs.
  auto sockets = QK_TRY(servers_->Sockets(ctx));
  for (const auto& socket : sockets) {
    // Sockets without URLs add nothing. If none has any, the empty list is still pushed and
    // replaces the old one.
    if (socket->PrivateURLs) urls.insert(urls.end(), socket->PrivateURLs->begin(), socket->PrivateURLs->end());
  }
  // Logged before the push, because the move gives the list away.
  logger_.Info(ctx, "update notary urls", "urls", urls);
  notary_.SetURL(std::move(urls));
  return base::Error();
}

base::Error notaryBridge::updateCertificate(const base::Context& ctx) {
  if (certificates_ == nullptr) return base::Error();
  certificate::TLSCertificateRef cert = QK_TRY(certificates_->SelfSignedCertificate(ctx));
  logger_.Info(ctx, "update notary certificate");
  return notary_.SetCertificate(cert);
}

base::Error notaryBridge::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                               broadcast::Broadcaster, std::string_view name,
                                               const broadcast::Info&) {
  if (name == "api.servers.didset" || name == "api.servers.didremove") return updateURLs(ctx);
  if (name == "certificates.didchange") return updateCertificate(ctx);
  return base::New("unexpected notification");
}

}  // namespace client
