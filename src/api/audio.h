// The audio facade: volume and muting of the default output device
// ("output") and the default system output device ("system-output").
// Volumes are percentages here and fractions on the platform.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "specification/api/api.h"

namespace api {

class Audio final : public specification::AudioAPI {
 public:
  common::specification::runtime::frame::Outcome<bool> Mute(const base::Context& ctx) override;
  base::Error SetMute(const base::Context& ctx, const bool& mute) override;
  base::Error SetSystemMasterVolume(const base::Context& ctx, const specification::AudioVolume& level) override;
  base::Error SetSystemMute(const base::Context& ctx, const bool& mute) override;
  base::Error SetSystemVolume(const base::Context& ctx, const specification::AudioVolume& level) override;
  base::Error SetVolume(const base::Context& ctx, const specification::AudioVolume& level) override;
  common::specification::runtime::frame::Outcome<specification::AudioVolume> SystemMasterVolume(
      const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<bool> SystemMute(const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<specification::AudioVolume> SystemVolume(
      const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<specification::AudioVolume> Volume(const base::Context& ctx) override;
  std::string String() const override { return "Audio"; }
};

// The percentage of a platform fraction, truncated: 0.5 is 50, 0.339 is 33,
// 1 is 100. The product is nudged up by 1e-4 first, since a fraction written
// from a whole percentage (0.53, 0.59) reads back a hair under it in single
// precision.
int64_t VolumePercent(float fraction);
// The platform fraction of a percentage clamped to 0..100.
float VolumeFraction(int64_t percent);

}  // namespace api
