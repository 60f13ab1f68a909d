// Test helper: an observer that keeps every broadcast it receives, in order
// of delivery, so that a test can say exactly what a component posted.
//
//   broadcast::testing::Recorder rec(bc);
//   rec.Observe(&store);                 // every name of that broadcaster
//   store.Set(event);
//   EXPECT_THAT(rec.Names(), ElementsAre("events.store.set"));
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broadcast/broadcast.h"

namespace broadcast::testing {

struct Posted {
  Broadcaster from = nullptr;
  std::string name;
  Info info;

  // The info value under key when it holds a T, else null.
  template <class T>
  const T* Get(std::string_view key) const {
    return info.Get<T>(key);
  }
};

class Recorder : public Observer {
 public:
  explicit Recorder(BroadcastController& bc) : bc_(bc) {}
  ~Recorder() override { bc_.RemoveObservationsBy(this); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts recording the names of b (all of them when none is given).
  void Observe(Broadcaster b, const std::vector<std::string>& names = {}) { bc_.AddObserver(this, b, names); }

  base::Error BroadcasterDidNotify(const base::Context&, BroadcastController&, Broadcaster b, std::string_view name,
                                   const Info& info) override {
    posts.push_back(Posted{b, std::string(name), info});
    return {};
  }

  // The names received, in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Posted& p : posts) out.push_back(p.name);
    return out;
  }
  void Clear() { posts.clear(); }

  std::vector<Posted> posts;

 private:
  BroadcastController& bc_;
};

}  // namespace broadcast::testing
