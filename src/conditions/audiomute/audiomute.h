// The "audio mute" condition: whether an audio device (the default output
// unless set) is muted.
#pragma once

#include <any>
#include <memory>

#include "conditions/condition/condition.h"
#include "platform/audio.h"

namespace conditions::audiomute {

class Condition final : public condition::Immediate<condition::kImmediate, specification::ConditionAudioMute> {
 public:
  Condition(broadcast::BroadcastController& broadcast, base::Logger logger, platform::AudioDevicesFunc devices);

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionAudioMute& view) override;

  platform::AudioDevicesFunc devices_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                               platform::AudioDevicesFunc devices);

}  // namespace conditions::audiomute
