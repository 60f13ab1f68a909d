// The "audio volume" action: sets an audio device's volume (the default
// output unless set) to the action's level (20 unless set), held to 0 to
// 100.
#pragma once

#include <memory>

#include "actions/action/action.h"
#include "platform/audio.h"

namespace actions::audiovolume {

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

}  // namespace actions::audiovolume
