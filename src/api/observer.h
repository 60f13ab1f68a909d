// The observer facade: the observer area's operations over the daemon's
// observer, for the request's client session.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "observer/observer.h"
#include "observer/specification/api.h"

namespace api {

class Observer final : public observer::specification::ObserverAPI {
 public:
  // obs is the hub's and outlives the facade.
  explicit Observer(observer::Observer& obs) : observer_(&obs) {}

  base::Error Add(const base::Context& ctx, const std::string& variable) override;
  // The session's observed names, sorted, as a list.
  common::specification::runtime::frame::Collected Observe(const base::Context& ctx) override;
  base::Error Remove(const base::Context& ctx, const std::string& variable) override;
  base::Error RemoveAll(const base::Context& ctx) override;
  std::string String() const override { return "Observer"; }

 private:
  observer::Observer* observer_;
};

}  // namespace api
