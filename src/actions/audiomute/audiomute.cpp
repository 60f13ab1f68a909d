/*
 * Sets the mute state of one audio device per performed action, finding the device through the
 * lookup function given at construction and returning the first error met.
 */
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
  // QK_TRY returns the error from here, so an action of another type, or a null one, fails before
  // any device is looked up.
  auto view = QK_TRY(action::KindView<specification::ActionAudioMute>(action));
  QK_GET(mute, view->Mute());
  QK_GET(device, view->AudioDevice());
  auto platformDevice = QK_TRY(devices_(device.value_or(specification::AudioDevice::kDefaultOutput)));
  // The lookup can succeed and still give no device.
  if (platformDevice == nullptr) return base::New("nil device");
  // Not the performance's context: ending the performance must not cut the
  // change short.
  return platformDevice->SetMute(base::Background(), mute.value_or(true));
}

}  // namespace actions::audiomute
