// Audio devices: volume and mute of the default output, input and system
// output devices through one-shot runs, and their changes through the
// "audio-stream" run.
//
// One-shot replies are "volume:<label>:<number>" and "mute:<label>:<bool>",
// trimmed before parsing; stream values are not trimmed. Volumes are 32-bit
// floats on the executable's scale (0 silent, 1 full) and are sent in their
// shortest plain decimal form ("0.5", "1").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "platform/exec.h"
#include "specification/enumerations.h"

namespace platform {

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual base::Result<bool> Mute(const base::Context& ctx) = 0;
  virtual base::Error SetMute(const base::Context& ctx, bool muted) = 0;
  virtual base::Error SetVolume(const base::Context& ctx, float volume) = 0;
  virtual base::Result<float> Volume(const base::Context& ctx) = 0;
};

// A device by its name in the subcommands: "output", "input", "system-output".
class audioDevice : public AudioDevice {
 public:
  explicit audioDevice(std::string device) : device(std::move(device)) {}
  base::Result<bool> Mute(const base::Context& ctx) override;
  base::Error SetMute(const base::Context& ctx, bool muted) override;
  base::Error SetVolume(const base::Context& ctx, float volume) override;
  base::Result<float> Volume(const base::Context& ctx) override;

  std::string device;
};

// The device of the model's audio device: "default output" is "output",
// "default input" "input", "default system output" "system-output"; any
// other value is ErrNotSupported.
base::Result<std::shared_ptr<AudioDevice>> AudioDeviceFromName(specification::AudioDevice device);
using AudioDevicesFunc = std::function<base::Result<std::shared_ptr<AudioDevice>>(specification::AudioDevice)>;

base::Result<float> volume(const base::Context& ctx, std::string_view subcommand);
base::Result<bool> mute(const base::Context& ctx, std::string_view subcommand);
base::Error setVolume(const base::Context& ctx, std::string_view subcommand, float v);
base::Error setMute(const base::Context& ctx, std::string_view subcommand, bool muted);

// One stream line: its prefix (up to the last ":"), the info key and value.
struct audioLine {
  std::string prefix;
  std::string key;
  std::variant<float, bool> value;
};
base::Result<audioLine> audioParse(std::string_view line);

// The "audio-stream" run; its broadcasts come from the record itself.
class AudioNotifications {
 public:
  base::Error Close();

 private:
  friend base::Result<std::unique_ptr<AudioNotifications>> NewAudioNotifications(broadcast::BroadcastController*,
                                                                                base::Logger);
  AudioNotifications() = default;
  void onLine(const std::string& line, const base::Logger& log);

  broadcast::BroadcastController* bc_ = nullptr;
  std::unique_ptr<streamingExec> streamingExec_;  // last: destroyed first
};

base::Result<std::unique_ptr<AudioNotifications>> NewAudioNotifications(broadcast::BroadcastController* bc,
                                                                       base::Logger logger);

}  // namespace platform
