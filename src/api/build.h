// The build facade: the executable's version and revision, and the restart
// of the daemon.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "specification/api/api.h"

namespace api {

// Restarts the daemon: the daemon's own cancels its main context, so the
// request succeeds and the orderly stop follows.
using RestartFunc = std::function<base::Error(const base::Context& ctx)>;

class Build final : public specification::BuildAPI {
 public:
  Build(std::string version, std::string revision, RestartFunc restart)
      : version_(std::move(version)), revision_(std::move(revision)), restart_(std::move(restart)) {}

  // The restart function with the request's context; "missing-restart"
  // without one.
  base::Error Restart(const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<std::string> Revision(const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<std::string> Version(const base::Context& ctx) override;
  std::string String() const override { return "build"; }

 private:
  std::string version_;
  std::string revision_;
  RestartFunc restart_;
};

}  // namespace api
