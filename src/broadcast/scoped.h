// The identity rule and the observer lifetime every component shares.
#pragma once

#include "broadcast/broadcast.h"

namespace broadcast {

// The broadcaster an object is known by: its most-derived address, the same
// whichever base class it is reached through.
template <class T>
Broadcaster Identity(const T& object) {
  return dynamic_cast<const void*>(&object);
}

// An observer that withdraws every observation it holds on its controller
// when it is destroyed. Destruction belongs to the loop thread, like the
// observations, so no delivery can find it half destroyed.
class ScopedObserver : public Observer {
 public:
  explicit ScopedObserver(BroadcastController& controller) : observed_(controller) {}
  ~ScopedObserver() override { observed_.RemoveObservationsBy(this); }
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;

 private:
  BroadcastController& observed_;
};

}  // namespace broadcast
