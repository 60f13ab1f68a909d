// The domain facade: the engine's event domains, described in domain order.
#pragma once

#include <string>

#include "base/context.h"
#include "events/domains/domains.h"
#include "specification/api/api.h"

namespace api {

class DomainStore final : public specification::DomainStoreAPI {
 public:
  // domains is the engine's and outlives the facade.
  explicit DomainStore(events::domains::Domains& domains) : domains_(&domains) {}

  common::specification::runtime::frame::Collected Domains(const base::Context& ctx) override;
  std::string String() const override { return "domainstore"; }

 private:
  events::domains::Domains* domains_;
};

}  // namespace api
