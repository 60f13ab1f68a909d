/*
 * Maps the audio API onto two platform devices, chosen by name. The public methods differ mainly
 * in which name they pass to the shared helpers, which convert between whole percentages and
 * platform fractions. Nothing is cached, so each call goes to the platform.
 */
#include "api/audio.h"

#include <algorithm>
#include <cmath>

#include "platform/audio.h"

namespace api {

namespace frame = ::common::specification::runtime::frame;

namespace {

constexpr const char* kOutput = "output";
constexpr const char* kSystemOutput = "system-output";

frame::Outcome<specification::AudioVolume> volume(const base::Context& ctx, const char* device) {
  auto got = platform::audioDevice(device).Volume(ctx);
  // The zero volume only fills the outcome; callers must look at the error to tell it from a real
  // 0.
  if (!got) return {specification::AudioVolume(0), got.error()};
  return {specification::AudioVolume(VolumePercent(*got)), {}};
}

base::Error setVolume(const base::Context& ctx, const char* device, int64_t percent) {
  return platform::audioDevice(device).SetVolume(ctx, VolumeFraction(percent));
}

frame::Outcome<bool> mute(const base::Context& ctx, const char* device) {
  auto got = platform::audioDevice(device).Mute(ctx);
  if (!got) return {false, got.error()};
  return {*got, {}};
}

}  // namespace

int64_t VolumePercent(float fraction) {
  // The nudge is large enough to survive single precision, where neighbouring values just below
  // 100 are about 0.000008 apart, yet too small to lift 33.9 to 34. The result is not clamped: a
  // fraction of 1.2 gives 120.
  return static_cast<int64_t>(std::trunc(fraction * 100.0f + 1e-4f));
}

// Clamping comes before the division, so 150 gives 1.0, -5 gives 0.0 and 55 gives about 0.55.
float VolumeFraction(int64_t percent) { return static_cast<float>(std::clamp<int64_t>(percent, 0, 100)) / 100.0f; }

frame::Outcome<bool> Audio::Mute(const base::Context& ctx) { return mute(ctx, kOutput); }

base::Error Audio::SetMute(const base::Context& ctx, const bool& muted) {
  return platform::audioDevice(kOutput).SetMute(ctx, muted);
}

// Master volume is another name for the system output's volume; setting either changes what both
// getters read.
base::Error Audio::SetSystemMasterVolume(const base::Context& ctx, const specification::AudioVolume& level) {
  return SetSystemVolume(ctx, level);
}

base::Error Audio::SetSystemMute(const base::Context& ctx, const bool& muted) {
  return platform::audioDevice(kSystemOutput).SetMute(ctx, muted);
}

base::Error Audio::SetSystemVolume(const base::Context& ctx, const specification::AudioVolume& level) {
  return setVolume(ctx, kSystemOutput, level.value);
}

base::Error Audio::SetVolume(const base::Context& ctx, const specification::AudioVolume& level) {
  return setVolume(ctx, kOutput, level.value);
}

frame::Outcome<specification::AudioVolume> Audio::SystemMasterVolume(const base::Context& ctx) {
  return SystemVolume(ctx);
}

frame::Outcome<bool> Audio::SystemMute(const base::Context& ctx) { return mute(ctx, kSystemOutput); }

frame::Outcome<specification::AudioVolume> Audio::SystemVolume(const base::Context& ctx) {
  return volume(ctx, kSystemOutput);
}

frame::Outcome<specification::AudioVolume> Audio::Volume(const base::Context& ctx) { return volume(ctx, kOutput); }

}  // namespace api
