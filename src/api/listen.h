// The listen facade: the sockets configured for remote use and the event
// sources.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "network/servers/servers.h"
#include "sources/sources.h"
#include "specification/api/api.h"

namespace api {

class Listen final : public specification::ListenAPI {
 public:
  // servers (the set of configured sockets, never the loopback set) and
  // sources are the hub's and outlive the facade.
  Listen(network::servers::Servers& servers, sources::Sources& sources) : servers_(&servers), sources_(&sources) {}

  // Creates the socket, replaces one of that ID whose settings differ, or
  // keeps an identical one. Its listener serves requests under a context
  // that outlives this request; a socket applied here has no service.
  base::Error ApplySocket(const base::Context& ctx, const specification::UniqueID& uniqueID,
                          const std::optional<std::string>& interface, const std::optional<specification::Port>& port,
                          const specification::ProtocolFamily& protocolFamily,
                          std::shared_ptr<specification::SSL> ssl,
                          std::shared_ptr<common::specification::runtime::Iterator> bonjourDomains,
                          std::shared_ptr<common::specification::runtime::Iterator> options) override;
  base::Error ApplySource(const base::Context& ctx, const specification::UniqueID& uniqueID,
                          const specification::URL& url, const std::optional<std::string>& notes,
                          std::shared_ptr<specification::URLOptions> options,
                          const std::optional<int64_t>& position) override;
  base::Error FetchSource(const base::Context& ctx, const specification::UniqueID& uniqueID) override;
  base::Error RemoveSocket(const base::Context& ctx, const specification::UniqueID& uniqueID) override;
  base::Error RemoveSource(const base::Context& ctx, const specification::UniqueID& uniqueID) override;
  // The options have no settable field: nothing to do.
  base::Error SetSourceOptions(const base::Context& ctx, std::shared_ptr<specification::URLOptions> options) override;
  // In ascending order of socket ID, each a fresh record.
  common::specification::runtime::frame::Collected Sockets(const base::Context& ctx) override;
  // A fresh copy of the sources' options, nothing to release.
  common::specification::runtime::frame::Lent<specification::URLOptions> SourceOptions(
      const base::Context& ctx) override;
  // The service's own records, in its order.
  common::specification::runtime::frame::Collected Sources(const base::Context& ctx) override;
  std::string String() const override { return "Listen"; }

 private:
  network::servers::Servers* servers_;
  sources::Sources* sources_;
};

}  // namespace api
