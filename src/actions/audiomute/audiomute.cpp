#include "actions/audiomute/audiomute.h"

#include <utility>

namespace actions::audiomute {

Action::Action(broadcast::BroadcastController& broadcast, base::Logger logger, platform::AudioDevicesFunc devices)
    : action::Base(broadcast, std::move(logger)), devices_(std::move(devices)) {}

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                            platform::AudioDevicesFunc devices) {
  return std::make_unique<Action>(broadcast, std::move(logger), std::move(devices));
}

base::Error Action::Perform(const base::Context&, action::PerformanceContext&, const action::ActionPtr& action) {
  auto view = action ? std::dynamic_pointer_cast<specification::ActionAudioMute>(action->Type_()) : nullptr;
  if (view == nullptr) return base::New("unexpected type");
  auto mute = view->Mute();
  if (mute.err) return mute.err;
  auto device = view->AudioDevice();
  if (device.err) return device.err;
  auto platformDevice = QK_TRY(devices_(device.value.value_or(specification::AudioDevice::kDefaultOutput)));
  if (platformDevice == nullptr) return base::New("nil device");
  // Not the performance's context: ending the performance must not cut the
  // change short.
  return platformDevice->SetMute(base::Background(), mute.value.value_or(true));
}

}  // namespace actions::audiomute
