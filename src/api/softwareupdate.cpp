/*
 * Passes each call to the update service and wraps what it returns. Queries ignore the request's
 * context and pair the value with an empty error. Check and Install swap that context for a fresh
 * one before the service sees it, because their work outlasts the request; with the request's own,
 * its cancellation could end the run.
 */
#include "api/softwareupdate.h"

namespace api {

namespace frame = ::common::specification::runtime::frame;

namespace {

// Never cancelled, no deadline, no values: only the daemon's clock, so that
// the run's times follow the clock the daemon runs on.
base::Context runContext(const base::Context& ctx) { return base::WithClock(base::Background(), ctx.ClockPtr()); }

}  // namespace

frame::Outcome<specification::UpdateBehaviour> SoftwareUpdate::Automatic(const base::Context&) {
  return {su_->Automatic(), {}};
}

frame::Outcome<std::string> SoftwareUpdate::Available(const base::Context&) { return {su_->Available(), {}}; }

base::Error SoftwareUpdate::Check(const base::Context& ctx) { return su_->Check(runContext(ctx)); }

base::Error SoftwareUpdate::Install(const base::Context& ctx) { return su_->Install(runContext(ctx)); }

frame::Outcome<base::Time> SoftwareUpdate::LastCheck(const base::Context&) { return {su_->LastCheck(), {}}; }

frame::Outcome<base::Time> SoftwareUpdate::NextCheck(const base::Context&) { return {su_->NextCheck(), {}}; }

// Unlike Check and Install, this hands on the request's own context, so its cancellation and
// deadline reach the service.
base::Error SoftwareUpdate::SetAutomatic(const base::Context& ctx, const specification::UpdateBehaviour& automatic) {
  return su_->SetAutomatic(ctx, automatic);
}

frame::Outcome<specification::UpdateState> SoftwareUpdate::State(const base::Context&) { return {su_->State(), {}}; }

frame::Outcome<std::string> SoftwareUpdate::StateMessage(const base::Context&) { return {su_->StateMessage(), {}}; }

frame::Outcome<int64_t> SoftwareUpdate::StateProgress(const base::Context&) { return {su_->StateProgress(), {}}; }

}  // namespace api
