/*
 * Reads and sets volume and mute with one external command per call, and turns the lines of a
 * long-running command into broadcasts. A getter goes through ReplyValue, which cuts the value
 * text out of the reply, while a setter passes its value on standard input through RunWithInput.
 * For changes, each stream line reaches onLine, is parsed by audioParse, matched against
 * kAudioPrefixes and posted. The one-shot calls share no state; the stream's callback works on the
 * AudioNotifications object that owns the run.
 */
#include "platform/audio.h"

#include <array>
#include <utility>

#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "platform/external/external.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Compared whole with the prefix audioParse returns, so each entry needs its closing colon.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kAudioPrefixes = {{
    {"volume:default output device:", "platform.audio.volume.didchange"},
    {"volume:default system output device:", "platform.audio.system.volume.didchange"},
    {"mute:default output device:", "platform.audio.mute.didchange"},
    {"mute:default system output device:", "platform.audio.system.mute.didchange"},
}};

// The value text of a one-shot reply "<prefix><label>:<value>".
base::Result<std::string> ReplyValue(const base::Context& ctx, std::string_view subcommand, std::string_view prefix) {
  auto out = QK_TRY(external::CommandContext(ctx, subcommand).Output());
  if (!out.starts_with(prefix)) return std::unexpected(base::Errorf("malformed: %q", out));
  // The search starts after the prefix, so its own colon is not found again: in
  // "volume:output:0.5" it starts at 7, finds the colon at 13 and leaves "0.5".
  size_t colon = out.find(':', prefix.size());
  if (colon == std::string::npos) return std::unexpected(base::Errorf("malformed: %q", out));
  return std::string(base::TrimSpace(std::string_view(out).substr(colon + 1)));
}

base::Error RunWithInput(const base::Context& ctx, std::string_view subcommand, std::string input) {
  auto cmd = external::CommandContext(ctx, subcommand);
  cmd.Stdin = std::move(input);
  return cmd.Run();
}

}  // namespace

base::Result<std::shared_ptr<AudioDevice>> AudioDeviceFromName(specification::AudioDevice device) {
  if (device == specification::AudioDevice::kDefaultOutput) return std::make_shared<audioDevice>("output");
  if (device == specification::AudioDevice::kDefaultInput) return std::make_shared<audioDevice>("input");
  if (device == specification::AudioDevice::kDefaultSystemOutput) return std::make_shared<audioDevice>("system-output");
  return std::unexpected(ErrNotSupported);
}

base::Result<float> volume(const base::Context& ctx, std::string_view subcommand) {
  auto text = QK_TRY(ReplyValue(ctx, subcommand, "volume:"));
  return static_cast<float>(QK_TRY(base::ParseFloat(text, 32)));
}

base::Result<bool> mute(const base::Context& ctx, std::string_view subcommand) {
  auto text = QK_TRY(ReplyValue(ctx, subcommand, "mute:"));
  return base::ParseBool(text);
}

// Formatted at 32 bits, so 0.1f goes out as "0.1" and not with the extra digits of its double
// value.
base::Error setVolume(const base::Context& ctx, std::string_view subcommand, float v) {
  return RunWithInput(ctx, subcommand, base::FormatFloat(v, 'f', -1, 32));
}

base::Error setMute(const base::Context& ctx, std::string_view subcommand, bool muted) {
  return RunWithInput(ctx, subcommand, muted ? "1" : "0");
}

// The device name is the stem of each subcommand: "output" gives "output-mute" to read and
// "output-mute-set" to write.
base::Result<bool> audioDevice::Mute(const base::Context& ctx) { return mute(ctx, device + "-mute"); }
base::Error audioDevice::SetMute(const base::Context& ctx, bool muted) {
  return setMute(ctx, device + "-mute-set", muted);
}
base::Error audioDevice::SetVolume(const base::Context& ctx, float v) {
  return setVolume(ctx, device + "-volume-set", v);
}
base::Result<float> audioDevice::Volume(const base::Context& ctx) { return volume(ctx, device + "-volume"); }

base::Result<audioLine> audioParse(std::string_view line) {
  // The last colon splits the line, as the label has one before it: "mute:default output device:1"
  // gives the prefix "mute:default output device:" and the value "1".
  size_t colon = line.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(base::New("missing colon"));
  audioLine out;
  out.prefix = std::string(line.substr(0, colon + 1));
  std::string_view value = line.substr(colon + 1);
  if (out.prefix.starts_with("volume:")) {
    auto v = base::ParseFloat(value, 32);
    if (!v) return std::unexpected(base::Errorf("malformed float %q: %w", value, v.error()));
    out.key = "platform.audio.volume";
    out.value = static_cast<float>(*v);
    return out;
  }
  if (out.prefix.starts_with("mute:")) {
    auto b = base::ParseBool(value);
    if (!b) return std::unexpected(base::Errorf("malformed bool %q: %w", value, b.error()));
    out.key = "platform.audio.muted";
    out.value = *b;
    return out;
  }
  return std::unexpected(base::Errorf("unknown value type: %q", out.prefix));
}

base::Result<std::unique_ptr<AudioNotifications>> NewAudioNotifications(broadcast::BroadcastController* bc,
                                                                       base::Logger logger) {
  std::unique_ptr<AudioNotifications> a(new AudioNotifications());
  // Set before the run starts, because a line may arrive at once and onLine posts through bc_.
  a->bc_ = bc;
  // The callback keeps this plain pointer. It stays valid when the unique_ptr is handed to the
  // caller, since the object itself does not move.
  AudioNotifications* self = a.get();
  a->streamingExec_ = QK_TRY(startStreamingExec(
      "audio-stream", std::move(logger),
      [self](const std::string& line, const base::Logger& log) { self->onLine(line, log); }));
  return a;
}

base::Error AudioNotifications::Close() { return streamingExec_->Close(); }

void AudioNotifications::onLine(const std::string& line, const base::Logger& log) {
  auto parsed = audioParse(line);
  // A bad line is logged and dropped; later lines are still handled.
  if (!parsed) {
    log.Error("malformed audio output", "error", parsed.error());  // the logger carries the line
    return;
  }
  std::string_view name;
  for (const auto& [prefix, broadcastName] : kAudioPrefixes) {
    if (prefix == parsed->prefix) name = broadcastName;
  }
  // audioParse checks only the start of the prefix, so "volume:other:1" parses but has no
  // broadcast name and ends here.
  if (name.empty()) {
    log.Error("unknown audio prefix", "prefix", parsed->prefix);
    return;
  }
  broadcast::Info info;
  std::string text;
  // Visiting keeps the value's own type, so the info holds a float for volume and a bool for mute.
  // The text is only for the log.
  std::visit(
      [&](auto v) {
        info.Set(parsed->key, v);
        text = base::Sprintf("map[%s:%v]", parsed->key, v);
      },
      parsed->value);
  log.Debug("audio notification", "notification", name, "info", text);
  bc_->Post(base::Background(), this, name, info, {broadcast::kPostOptionDelayed});
}

}  // namespace platform
