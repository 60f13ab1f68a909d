// The service's state change, shared by the check, the download and the
// installation.
#pragma once

#include "softwareupdate/softwareupdate.h"

namespace softwareupdate {

// The feed's address: the maker's, or the override (the environment's
// kivo_update; null or empty: none), an https URL on the loopback host with
// a port, for testing builds against a local feed.
base::Result<std::string> FeedAddress(const Settings& settings, const char* override);

// Logs the message (the state's text when empty) with the attributes and
// the new state, at error level for the failure states; a change of state
// posts "softwareupdate.state.didchange", then
// "softwareupdate.stateprogress.didchange".
template <class... A>
void SoftwareUpdate::updateState(const base::Context& ctx, specification::UpdateState state,
                                 std::string_view message, A&&... attrs) {
  using S = specification::UpdateState;
  bool failure = state == S::kNetworkError || state == S::kResponseError || state == S::kFileError ||
                 state == S::kInstallError;
  std::string_view text = message.empty() ? std::string_view(state.String()) : message;
  log.Log(ctx, failure ? base::Level::kError : base::Level::kInfo, text, std::forward<A>(attrs)..., "state", state);
  bool changed = false;
  {
    std::unique_lock lock(m_);
    changed = state_ != state;
    state_ = state;
  }
  if (!changed) return;
  log.Debug(ctx, "update state changed", "state", state);
  post(ctx, "softwareupdate.state.didchange");
  post(ctx, "softwareupdate.stateprogress.didchange");
}

}  // namespace softwareupdate
