// The keep-alive facade: a request that keeps a connection busy and does
// nothing else.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "keepalive/specification/api.h"

namespace api {

class KeepAlive final : public keepalive::specification::KeepAliveAPI {
 public:
  // Succeeds.
  base::Error Ping(const base::Context& ctx) override;
  std::string String() const override { return "Keep Alive"; }
};

}  // namespace api
