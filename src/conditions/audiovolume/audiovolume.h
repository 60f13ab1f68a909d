// The "audio volume" condition: whether an audio device's level (the
// default output unless set; the platform's 0 to 1 times 100, truncated)
// compares as asked ("greater than" unless set) with the condition's level
// (20 unless set).
#pragma once

#include <any>
#include <memory>

#include "conditions/condition/condition.h"
#include "platform/audio.h"

namespace conditions::audiovolume {

class Condition final : public condition::Immediate<condition::kImmediate, specification::ConditionAudioVolume> {
 public:
  Condition(broadcast::BroadcastController& broadcast, base::Logger logger, platform::AudioDevicesFunc devices);

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionAudioVolume& view) override;

  platform::AudioDevicesFunc devices_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                               platform::AudioDevicesFunc devices);

}  // namespace conditions::audiovolume
