#include "conditions/audiomute/audiomute.h"

#include <utility>

namespace conditions::audiomute {

Condition::Condition(broadcast::BroadcastController& broadcast, base::Logger logger,
                     platform::AudioDevicesFunc devices)
    : Simple(broadcast, std::move(logger)), devices_(std::move(devices)) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                               platform::AudioDevicesFunc devices) {
  return std::make_unique<Condition>(broadcast, std::move(logger), std::move(devices));
}

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionAudioMute>(c));
  auto device = view->AudioDevice();
  if (device.err) return std::unexpected(device.err);
  auto platformDevice = QK_TRY(devices_(device.value.value_or(specification::AudioDevice::kDefaultOutput)));
  if (platformDevice == nullptr) return std::unexpected(base::New("nil device"));
  bool muted = QK_TRY(platformDevice->Mute(ctx));
  return std::any(muted);
}

}  // namespace conditions::audiomute
