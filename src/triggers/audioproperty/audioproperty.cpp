/*
 * Fires volume and mute triggers when the platform reports a change on the default output or the
 * default system output. The first trigger added opens the platform's notification stream and
 * observes it; removing the last one closes it. BroadcasterDidNotify turns a notification name
 * into a device and a property, then volumeChanged or muteChanged drops a report that repeats the
 * last known state, collects the matching triggers and posts them after the walk. The last states
 * are kept per device and forgotten when the stream opens or closes, so a device's first report
 * after opening counts as a change.
 */
#include "triggers/audioproperty/audioproperty.h"

#include <string>
#include <utility>
#include <vector>

#include "comparison/comparison.h"
#include "specification/interfaces.h"

namespace triggers::audioproperty {

namespace {

constexpr std::string_view kVolume = "platform.audio.volume.didchange";
constexpr std::string_view kMute = "platform.audio.mute.didchange";
constexpr std::string_view kSystemVolume = "platform.audio.system.volume.didchange";
constexpr std::string_view kSystemMute = "platform.audio.system.mute.didchange";
constexpr std::string_view kVolumeKey = "platform.audio.volume";
constexpr std::string_view kMutedKey = "platform.audio.muted";

const std::vector<std::string> kNames = {std::string(kVolume), std::string(kMute), std::string(kSystemVolume),
                                         std::string(kSystemMute)};

// The trigger's device (unset: the default output), or why it has none.
base::Result<specification::AudioDevice> deviceOf(const trigger::TriggerPtr& t) {
  auto view = t ? t->Type_() : nullptr;
  specification::Got<specification::AudioDevice> got;
  if (auto v = std::dynamic_pointer_cast<specification::TriggerAudioVolume>(view)) {
    got = v->AudioDevice();
  } else if (auto m = std::dynamic_pointer_cast<specification::TriggerAudioMute>(view)) {
    got = m->AudioDevice();
  } else {
    return std::unexpected(trigger::ErrUnexpectedTriggerType);
  }
  if (got.err) return std::unexpected(got.err);
  return got.value.value_or(specification::AudioDevice::kDefaultOutput);
}

}  // namespace

// Whole percent, with the fraction cut off rather than rounded: 0.505 gives 50 and 0.999 gives 99.
// Movements within one percent therefore look the same to volumeChanged.
int64_t Level(float volume) { return static_cast<int64_t>(volume * 100.0f); }

Trigger::Trigger(broadcast::BroadcastController& broadcast, base::Logger logger)
    : trigger::Base(broadcast, std::move(logger)), ScopedObserver(broadcast) {
  DidCreate = [this](const base::Context& ctx) { return start(ctx); };
  DidRelease = [this](const base::Context& ctx) { return stop(ctx); };
  DidAdd = [this](const base::Context& ctx, const specification::UniqueID& id, const trigger::TriggerPtr&) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kAdded, id);
  };
  DidRemove = [this](const base::Context& ctx, const specification::UniqueID& id) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kRemoved, id);
  };
}

// The stream is moved out by stop, so this closes only one that is still open, and nothing is
// closed twice. There is no caller left to take an error.
Trigger::~Trigger() {
  if (audio_) (void)audio_->Close();
}

std::unique_ptr<Trigger> New(const base::Context&, broadcast::BroadcastController& broadcast, base::Logger logger) {
  return std::make_unique<Trigger>(broadcast, std::move(logger));
}

base::Error Trigger::start(const base::Context&) {
  if (audio_) return {};
  auto stream = platform::NewAudioNotifications(&Broadcast, Logger.WithGroup("audionotifications"));
  if (!stream) return stream.error();
  // No stream and no error: the kind still starts but observes nothing, and stop finds nothing to
  // close.
  if (*stream == nullptr) return {};
  lastVolume_.clear();
  lastMute_.clear();
  audio_ = std::move(*stream);
  Broadcast.AddObserver(this, audio_.get(), kNames);
  return {};
}

base::Error Trigger::stop(const base::Context& ctx) {
  lastVolume_.clear();
  lastMute_.clear();
  if (!audio_) return {};
  Broadcast.RemoveObserver(this, audio_.get(), kNames);
  // Moved out before closing, so audio_ is empty even if Close fails, and a later start opens a
  // new stream. The observer is removed first, while audio_ still gives the stream's address.
  std::unique_ptr<platform::AudioNotifications> audio = std::move(audio_);
  if (base::Error err = audio->Close()) {
    Logger.Error(ctx, "audio close", "error", err);
    return err;
  }
  return {};
}

base::Error Trigger::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster, std::string_view name,
                                          const broadcast::Info& info) {
  specification::AudioDevice device;
  bool volume;
  if (name == kVolume || name == kMute) {
    device = specification::AudioDevice::kDefaultOutput;
  } else if (name == kSystemVolume || name == kSystemMute) {
    device = specification::AudioDevice::kDefaultSystemOutput;
  } else {
    return base::Errorf("unknown device for notification: %s", name);
  }
  volume = name == kVolume || name == kSystemVolume;
  if (volume) {
    const float* value = info.Get<float>(kVolumeKey);
    if (value == nullptr) return base::New("require info");
    return volumeChanged(ctx, device, *value);
  }
  const bool* muted = info.Get<bool>(kMutedKey);
  if (muted == nullptr) return base::New("require info");
  return muteChanged(ctx, device, *muted);
}

base::Error Trigger::volumeChanged(const base::Context& ctx, specification::AudioDevice device, float value) {
  int64_t level = Level(value);
  base::Logger log = Logger.With("device", device, "volume", level);
  // Compared as whole percent: 0.504 followed by 0.509 is 50 both times, so the second is dropped.
  // Each device has its own entry, so 50 on one output does not hide 50 on the other.
  if (auto it = lastVolume_.find(device.code); it != lastVolume_.end() && it->second == level) {
    log.Info(ctx, "ignoring duplicate volume");
    return {};
  }
  // Recorded before the walk, so a repeat is dropped even when this report matched nothing or met
  // errors, and a post below that leads to the same report again does not fire the triggers twice.
  lastVolume_[device.code] = level;
  log.Info(ctx, "volume changed");

  // The visitor returns no error on any path and collects them here instead, so one unreadable
  // trigger does not end the walk for the rest.
  std::vector<base::Error> errs;
  std::vector<specification::UniqueID> firing;
  (void)Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    // Also turns a null t into an error, which is why t can be used unchecked below.
    auto d = deviceOf(t);
    if (!d) {
      errs.push_back(d.error());
      return {};
    }
    if (*d != device) return {};
    auto view = std::dynamic_pointer_cast<specification::TriggerAudioVolume>(t->Type_());
    if (view == nullptr) return {};  // a mute trigger
    auto want = view->Level();
    if (want.err) {
      errs.push_back(want.err);
      return {};
    }
    // Without a wanted level the trigger fires on every change of level on its device.
    if (want.value) {
      comparison::GotNumericComparator comparator([&view] { return view->Comparison(); });
      auto matched = comparison::CompareNumericUsing(ctx, level, *want.value, comparator,
                                                     specification::NumericComparison::kGreaterThan, log);
      if (!matched) {
        errs.push_back(matched.error());
        return {};
      }
      if (!*matched) return {};
    }
    log.Debug(ctx, "matches trigger", "trigger id", id.value);
    firing.push_back(id);
    return {};
  });
  // Every match is known before the first post, so that what a post sets
  // off cannot change which triggers this change fires.
  for (const specification::UniqueID& id : firing) {
    if (base::Error err = NotifyAs(ctx, trigger::Identity(*this), trigger::kTriggered, id)) errs.push_back(err);
  }
  return base::Join(errs);
}

base::Error Trigger::muteChanged(const base::Context& ctx, specification::AudioDevice device, bool muted) {
  if (auto it = lastMute_.find(device.code); it != lastMute_.end() && it->second == muted) {
    Logger.Info(ctx, "ignoring duplicate muted", "device", device, "muted", muted);
    return {};
  }
  lastMute_[device.code] = muted;

  std::vector<base::Error> errs;
  std::vector<specification::UniqueID> firing;
  (void)Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    auto d = deviceOf(t);
    if (!d) {
      errs.push_back(d.error());
      return {};
    }
    if (*d != device) return {};
    auto view = std::dynamic_pointer_cast<specification::TriggerAudioMute>(t->Type_());
    if (view == nullptr) return {};  // a volume trigger
    auto want = view->Mute();
    if (want.err) {
      errs.push_back(want.err);
      return {};
    }
    // A trigger with no wanted state fires on both muting and unmuting; one that wants true fires
    // only when muted is true.
    if (!want.value || *want.value == muted) firing.push_back(id);
    return {};
  });
  // Errors from posting join those from reading the triggers, and a failed post does not keep the
  // remaining IDs from being posted.
  for (const specification::UniqueID& id : firing) {
    if (base::Error err = NotifyAs(ctx, trigger::Identity(*this), trigger::kTriggered, id)) errs.push_back(err);
  }
  return base::Join(errs);
}

}  // namespace triggers::audioproperty
