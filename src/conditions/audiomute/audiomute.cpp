/*
 * Answers whether the chosen audio device is muted. The device lookup is a function passed in
 * through New, so the condition itself is tied to no particular machine; Answer calls it afresh
 * for each question and keeps no device between them.
 */
#include "conditions/audiomute/audiomute.h"

#include <utility>

namespace conditions::audiomute {

Condition::Condition(broadcast::BroadcastController& broadcast, base::Logger logger,
                     platform::AudioDevicesFunc devices)
    : Immediate(broadcast, std::move(logger)), devices_(std::move(devices)) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                               platform::AudioDevicesFunc devices) {
  return std::make_unique<Condition>(broadcast, std::move(logger), std::move(devices));
}

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment&,
                                     specification::ConditionAudioMute& view) {
  QK_GET(device, view.AudioDevice());
  auto platformDevice = QK_TRY(devices_(device.value_or(specification::AudioDevice::kDefaultOutput)));
  // A lookup can succeed and still yield no device; this turns that into an error before the
  // pointer is used.
  if (platformDevice == nullptr) return std::unexpected(base::New("nil device"));
  bool muted = QK_TRY(platformDevice->Mute(ctx));
  return muted;
}

}  // namespace conditions::audiomute
