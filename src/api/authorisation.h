// The authorisation facade: the rights of the API's operations.
#pragma once

#include <optional>
#include <string>

#include "authorisation/authorisation.h"
#include "base/context.h"
#include "base/error.h"
#include "specification/api/api.h"

namespace api {

class Authorisation final : public specification::AuthorisationAPI {
 public:
  // auth is the hub's and outlives the facade.
  explicit Authorisation(authorisation::Authorisation& auth) : auth_(&auth) {}

  // No rule restores the right's default.
  base::Error ApplyRight(const base::Context& ctx, const specification::UniqueID& signature,
                         const std::optional<specification::AuthorisationRule>& rule) override;
  // The service's own records, read in place (run loop only): a right
  // applied shows in the next listing.
  common::specification::runtime::frame::Collected Rights(const base::Context& ctx) override;
  std::string String() const override { return "Authorisation"; }

 private:
  authorisation::Authorisation* auth_;
};

}  // namespace api
