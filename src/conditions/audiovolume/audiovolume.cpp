#include "conditions/audiovolume/audiovolume.h"

#include <utility>

#include "comparison/comparison.h"

namespace conditions::audiovolume {

namespace {

// The model's level when a record leaves it unset.
constexpr int64_t kDefaultLevel = 20;

}  // namespace

Condition::Condition(broadcast::BroadcastController& broadcast, base::Logger logger,
                     platform::AudioDevicesFunc devices)
    : Simple(broadcast, std::move(logger)), devices_(std::move(devices)) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                               platform::AudioDevicesFunc devices) {
  return std::make_unique<Condition>(broadcast, std::move(logger), std::move(devices));
}

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionAudioVolume>(c));
  auto level = view->Level();
  if (level.err) return std::unexpected(level.err);
  auto device = view->AudioDevice();
  if (device.err) return std::unexpected(device.err);
  auto platformDevice = QK_TRY(devices_(device.value.value_or(specification::AudioDevice::kDefaultOutput)));
  if (platformDevice == nullptr) return std::unexpected(base::New("nil device"));
  float volume = QK_TRY(platformDevice->Volume(ctx));
  // In single precision, truncated: 0.9999 is 99, not 100.
  auto current = static_cast<int64_t>(volume * 100.0f);
  comparison::GotNumericComparator comparator([&view] { return view->Comparison(); });
  bool holds = QK_TRY(comparison::CompareNumericUsing(ctx, current, level.value.value_or(kDefaultLevel), comparator,
                                                      specification::NumericComparison::kGreaterThan, Logger));
  return std::any(holds);
}

}  // namespace conditions::audiovolume
