// The authenticator facade: the authenticator area's operations over the
// daemon's authenticator, reading the request's values into its types and
// its answers into collections.
#pragma once

#include <memory>
#include <string>

#include "authentication/authenticator.h"
#include "authentication/specification/api.h"
#include "base/context.h"
#include "base/error.h"

namespace api {

class Authenticator final : public authentication::specification::AuthenticatorAPI {
 public:
  // auth is the hub's and outlives the facade.
  explicit Authenticator(authentication::Authenticator& auth) : auth_(&auth) {}

  // The offered methods, as a list.
  common::specification::runtime::frame::Collected Methods(const base::Context& ctx) override;
  // token is the method's text ("PAM", "certificate", "local peer").
  common::specification::runtime::frame::Outcome<bool> Authenticate(const base::Context& ctx,
                                                                    const std::string& token) override;
  // The replies (texts) in; the next messages out, as a list.
  common::specification::runtime::frame::Collected Exchange(
      const base::Context& ctx, std::shared_ptr<common::specification::runtime::Iterator> replies) override;
  // Reads the items, then always fails with "invalid request".
  base::Error Converse(const base::Context& ctx,
                       std::shared_ptr<common::specification::runtime::Iterator> items) override;
  base::Error Deauthenticate(const base::Context& ctx) override;
  base::Error Reset(const base::Context& ctx) override;
  std::string String() const override { return "Authenticator"; }

 private:
  authentication::Authenticator* auth_;
};

}  // namespace api
