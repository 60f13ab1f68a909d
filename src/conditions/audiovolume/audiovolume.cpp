/*
 * Compares a device's volume, as a whole percentage, with the level in the condition's record.
 * Answer reads the record, looks up the device through the function given to New, scales its
 * volume and leaves the choice of operator to the comparison helper.
 */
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
    : Immediate(broadcast, std::move(logger)), devices_(std::move(devices)) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                               platform::AudioDevicesFunc devices) {
  return std::make_unique<Condition>(broadcast, std::move(logger), std::move(devices));
}

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment&,
                                     specification::ConditionAudioVolume& view) {
  QK_GET(level, view.Level());
  QK_GET(device, view.AudioDevice());
  auto platformDevice = QK_TRY(devices_(device.value_or(specification::AudioDevice::kDefaultOutput)));
  if (platformDevice == nullptr) return std::unexpected(base::New("nil device"));
  float volume = QK_TRY(platformDevice->Volume(ctx));
  // In single precision, truncated: 0.9999 is 99, not 100.
  auto current = static_cast<int64_t>(volume * 100.0f);
  // The comparator holds view by reference, so it must not be kept beyond this call.
  comparison::GotNumericComparator comparator([&view] { return view.Comparison(); });
  // The device's value is the left operand: a volume of 0.5 gives 50, which is greater than 49 but
  // not greater than 50, so with no comparison set a level of 50 answers false.
  bool holds = QK_TRY(comparison::CompareNumericUsing(ctx, current, level.value_or(kDefaultLevel), comparator,
                                                      specification::NumericComparison::kGreaterThan, Logger));
  return holds;
}

}  // namespace conditions::audiovolume
