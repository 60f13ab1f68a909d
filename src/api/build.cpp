#include "api/build.h"

namespace api {

namespace frame = ::common::specification::runtime::frame;

base::Error Build::Restart(const base::Context& ctx) {
  if (!restart_) return base::New("missing-restart");
  return restart_(ctx);
}

frame::Outcome<std::string> Build::Revision(const base::Context&) { return {revision_, {}}; }

frame::Outcome<std::string> Build::Version(const base::Context&) { return {version_, {}}; }

}  // namespace api
