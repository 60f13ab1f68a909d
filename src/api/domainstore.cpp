#include "api/domainstore.h"

#include "api/collection.h"

namespace api {

common::specification::runtime::frame::Collected DomainStore::Domains(const base::Context& ctx) {
  return detail::Collect(domains_->DomainStructures(ctx));
}

}  // namespace api
