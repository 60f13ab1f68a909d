// The engine's hardware power events (wake, power on, sleep, shut down,
// restart at a time) and the queue that hands them to the machine.
//
// The machine keeps one set of scheduled events for every program; the
// queue replaces the share that this product scheduled in one go, and reads
// back only that share. The queue keeps no state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"

namespace iopmqueue {

enum EventType : int64_t {
  kWake = 0,
  kPowerOn = 1,
  kWakeOrPowerOn = 2,
  kSleep = 3,
  kPowerOff = 4,  // has no platform form: never sent
  kShutDown = 5,
  kRestart = 6,
};

// "wake", "power on", "wake or power on", "sleep", "power off", "shut down",
// "restart"; "unknown" for any other value.
std::string String(EventType t);

struct Event {
  EventType Type = kWake;
  base::Time Time;
};

// What hands the complete list of needed events to the machine.
class PowerQueue {
 public:
  virtual ~PowerQueue() = default;
  virtual base::Error Enqueue(const base::Context& ctx, const std::vector<Event>& events) = 0;
};

class Queue final : public PowerQueue {
 public:
  explicit Queue(base::Logger logger) : logger_(std::move(logger)) {}

  // Replaces the events this product scheduled by events, earliest first
  // (equal times keep their order). An event without a platform form is
  // logged "unimplemented type" and skipped. The platform's error is
  // returned unchanged.
  base::Error Enqueue(const base::Context& ctx, const std::vector<Event>& events) override;
  // The events this product scheduled, earliest first; records of other
  // programs are left out silently, records of an unknown type with the
  // warning "unknown event type".
  base::Result<std::vector<Event>> Events(const base::Context& ctx) const;
  base::Error RemoveAll(const base::Context& ctx) const;

 private:
  base::Logger logger_;
};

// Held by pointer: the availability bridge keeps a reference.
std::unique_ptr<Queue> NewQueue(base::Logger logger);

}  // namespace iopmqueue
