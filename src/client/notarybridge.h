// Keeps the notary's two facts current: the URLs at which the daemon is
// reached (those of the loopback listener set) and the certificate it signs
// with (the daemon's server certificate).
//
//   auto bridge = client::newNotaryBridge(ctx, bc, *notary, local.get(), certs.get(), log);
//   QK_RETURN_IF_ERROR(bridge->Update(ctx));   // the first push, at restore
//   ...
//   bridge->shutdown();                          // silent from now on
#pragma once

#include <memory>
#include <string_view>

#include "authentication/notary/notary.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "certificate/certificate.h"
#include "network/servers/servers.h"

namespace client {

class notaryBridge final : public broadcast::Observer {
 public:
  notaryBridge(broadcast::BroadcastController& bc, base::Logger logger, authentication::notary::Notary& notary,
               network::servers::Servers* servers, certificate::Certificates* certificates)
      : bc_(bc), logger_(std::move(logger)), notary_(notary), servers_(servers), certificates_(certificates) {}
  // Removes its observations.
  ~notaryBridge() override { shutdown(); }
  notaryBridge(const notaryBridge&) = delete;
  notaryBridge& operator=(const notaryBridge&) = delete;

  // The URLs, then the certificate; a failure of the URLs leaves the
  // certificate as it was.
  base::Error Update(const base::Context& ctx);
  // "api.servers.didset" and "api.servers.didremove" update the URLs,
  // "certificates.didchange" the certificate; any other name is
  // "unexpected notification".
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;
  // Stops observing; nothing is pushed any more.
  void shutdown() { bc_.RemoveObservationsBy(this); }

 private:
  base::Error updateURLs(const base::Context& ctx);
  base::Error updateCertificate(const base::Context& ctx);

  broadcast::BroadcastController& bc_;
  base::Logger logger_;
  authentication::notary::Notary& notary_;
  network::servers::Servers* servers_;        // may be null
  certificate::Certificates* certificates_;  // may be null
};

// Observes the listener set and the certificate keeper, where given; pushes
// nothing yet. Never fails.
std::unique_ptr<notaryBridge> newNotaryBridge(const base::Context& ctx, broadcast::BroadcastController& bc,
                                              authentication::notary::Notary& notary,
                                              network::servers::Servers* servers,
                                              certificate::Certificates* certificates, base::Logger logger);

}  // namespace client
