/*
 * Sets the volume of one audio device per performed action, turning the action's level into a
 * fraction and finding the device through the lookup function given at construction.
 */
#include "actions/audiovolume/audiovolume.h"

#include <algorithm>
#include <utility>

namespace actions::audiovolume {

namespace {

// The model's level when a record leaves it unset.
constexpr int64_t kDefaultLevel = 20;

}  // namespace

Action::Action(broadcast::BroadcastController& broadcast, base::Logger logger, platform::AudioDevicesFunc devices)
    : action::Base(broadcast, std::move(logger)), devices_(std::move(devices)) {}

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                            platform::AudioDevicesFunc devices) {
  return std::make_unique<Action>(broadcast, std::move(logger), std::move(devices));
}

base::Error Action::Perform(const base::Context&, action::PerformanceContext&, const action::ActionPtr& action) {
  auto view = QK_TRY(action::KindView<specification::ActionAudioVolume>(action));
  QK_GET(level, view->Level());
  // Clamping comes before the division, so the device is never asked for a volume outside 0 to 1.
  // A level of 150 becomes 100 and then 1.0, -5 becomes 0, and an unset level becomes 20 and then
  // 0.2.
  int64_t clamped = std::clamp<int64_t>(level.value_or(kDefaultLevel), 0, 100);
  float volume = static_cast<float>(clamped) / 100.0f;
  QK_GET(device, view->AudioDevice());
  auto platformDevice = QK_TRY(devices_(device.value_or(specification::AudioDevice::kDefaultOutput)));
  // A lookup that succeeds may still return null.
  if (platformDevice == nullptr) return base::New("nil device");
  // Not the performance's context: ending the performance must not cut the
  // change short.
  return platformDevice->SetVolume(base::Background(), volume);
}

}  // namespace actions::audiovolume
