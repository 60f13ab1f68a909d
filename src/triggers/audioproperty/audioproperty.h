// The "audio mute" and "audio volume" trigger kinds, one object for both: a
// queued trigger fires when the platform reports a volume or mute change of
// its device (the default output unless set) that matches its parameters.
//
// The platform's audio stream runs only while a trigger of either type is
// queued. The last level and mute state handled are kept per device, so a
// repeated report fires nothing; that memory starts empty with every start
// of the stream, so the first report after it always counts. Run-loop
// thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "platform/audio.h"
#include "specification/enumerations.h"
#include "triggers/trigger/trigger.h"

namespace triggers::audioproperty {

class Trigger final : public trigger::Base, public broadcast::ScopedObserver {
 public:
  Trigger(broadcast::BroadcastController& broadcast, base::Logger logger);
  // Stops observing and closes a stream still held.
  ~Trigger() override;

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  base::Error start(const base::Context& ctx);
  base::Error stop(const base::Context& ctx);
  base::Error volumeChanged(const base::Context& ctx, specification::AudioDevice device, float value);
  base::Error muteChanged(const base::Context& ctx, specification::AudioDevice device, bool muted);

  std::unique_ptr<platform::AudioNotifications> audio_;
  std::map<int64_t, int64_t> lastVolume_;  // by device code
  std::map<int64_t, bool> lastMute_;       // by device code
};

// The context is not used.
std::unique_ptr<Trigger> New(const base::Context& ctx, broadcast::BroadcastController& broadcast,
                             base::Logger logger);

// A platform volume (0 to 1) as a level (0 to 100): times 100 in single
// precision, truncated (0.9999 is 99).
int64_t Level(float volume);

}  // namespace triggers::audioproperty
