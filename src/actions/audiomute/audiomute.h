// The "audio mute" action: mutes an audio device (the default output unless
// set), or unmutes it when the action's mute is false.
#pragma once

#include <memory>

#include "actions/action/action.h"
#include "platform/audio.h"

namespace actions::audiomute {

class Action final : public action::Base {
 public:
  Action(broadcast::BroadcastController& broadcast, base::Logger logger, platform::AudioDevicesFunc devices);
  base::Error Perform(const base::Context& ctx, action::PerformanceContext& performance,
                      const action::ActionPtr& action) override;

 private:
  platform::AudioDevicesFunc devices_;
};

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                            platform::AudioDevicesFunc devices);

}  // namespace actions::audiomute
