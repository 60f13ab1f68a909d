/*
 * Forwards to the one logger and keeps no level or messages of its own; SetFilterLevel reports
 * success whatever level it was given.
 */
#include "api/log.h"

#include "api/collection.h"
#include "specification/inmemory/records.h"

namespace api {

namespace frame = ::common::specification::runtime::frame;

frame::Outcome<specification::MessageLevel> Log::FilterLevel(const base::Context&) { return {l_->FilterLevel(), {}}; }

frame::Collected Log::Recent(const base::Context&) { return detail::Collect(l_->Recent()); }

base::Error Log::SetFilterLevel(const base::Context& ctx, const specification::MessageLevel& level) {
  l_->SetFilterLevel(ctx, level);
  return {};
}

}  // namespace api
