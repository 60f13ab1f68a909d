// The in-process notification centre.
//
// A component (the broadcaster) posts a named broadcast with an info map; the
// controller hands it to every observer registered for that broadcaster and
// that name. Broadcasters and observers are compared by identity.
//
//   auto& bc = broadcast::MainBroadcaster();
//   bc.AddObserver(this, &triggers, {"triggers.triggered"});
//   bc.Post(ctx, &triggers, "triggers.triggered", {{"triggers.id", id}});
//   bc.Post(ctx, &triggers, "triggers.triggered", info, {broadcast::kPostOptionDelayed});
//
// An immediate post is delivered on the posting thread. A deferred post
// (kPostOptionDelayed) is queued and delivered by the controller's
// after-function at the end of the current run-loop cycle; it is the only
// operation that may be used off the loop thread. Observations and
// immediate posts belong to the loop thread (and to the start-up thread
// before the loop runs).
//
// An observer must stay alive while it is registered and while a delivery
// that found it is in progress.
#pragma once

#include <any>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "runloop/runloop.h"

namespace broadcast {

// Any object; only its identity counts.
using Broadcaster = const void*;

// What every observer returns for a notification name, or a broadcaster, that
// it does not handle: one value, so that callers can compare with base::Is.
extern const base::Error ErrUnexpectedNotification;

// An option of a post. kPostOptionDelayed asks for deferred delivery; other
// values mean nothing to the controller and travel with a deferred post.
enum PostOption : int { kPostOptionDelayed = 1 };

// A broadcast's info map: text keys, values of any kind. A cheap shared
// handle: every observer of a post sees the same map, and a deferred post
// keeps the poster's map until it is delivered.
class Info {
 public:
  using Map = std::map<std::string, std::any, std::less<>>;

  // The map's making, lookup and update are compiled once, in the package's
  // source: inline here, each of the some 200 units that include this
  // header instantiated them at its end (a unit of this header alone took
  // 0.57 s of processor time, 0.50 s without them, four times each).
  // An empty map.
  Info();
  Info(std::initializer_list<Map::value_type> entries);

  // The value under key when it holds a T, else null.
  template <class T>
  const T* Get(std::string_view key) const {
    auto it = m_->find(key);
    return it == m_->end() ? nullptr : std::any_cast<T>(&it->second);
  }
  const std::any* Find(std::string_view key) const;
  // Changes the map that every copy of this handle shares.
  void Set(std::string key, std::any value) const;
  size_t size() const { return m_->size(); }
  Map::const_iterator begin() const { return m_->begin(); }
  Map::const_iterator end() const { return m_->end(); }

  // Whether a and b are the same map.
  friend bool Same(const Info& a, const Info& b) { return a.m_ == b.m_; }

 private:
  std::shared_ptr<Map> m_;
};

// The name of an info value's type for messages (as %T writes it): "string",
// "int", "bool", "float64", "time.Time", or the Go-style name of any other
// type ("specification.UniqueID"). "<nil>" for an empty value.
std::string ValueTypeName(const std::any& v);

class BroadcastController;

class Observer {
 public:
  virtual ~Observer() = default;
  // Receives one broadcast. An error is logged by the controller; delivery
  // to the other observers goes on.
  virtual base::Error BroadcasterDidNotify(const base::Context& ctx, BroadcastController& controller,
                                           Broadcaster broadcaster, std::string_view name,
                                           const Info& info) = 0;
};

// One observer's interest in one broadcaster.
struct notificationDetail {
  Observer* observer = nullptr;
  bool all = false;
  std::vector<std::string> specific;

  bool acceptsNotification(std::string_view name) const;
  bool isEmpty() const { return !all && specific.empty(); }
  void addNotification(std::string_view name);
  // No names: clears `all`. Otherwise removes the names given.
  void removeNotification(const std::vector<std::string>& names);
};

// The observations of one broadcaster, in order of first registration.
struct broadcasterDetail {
  Broadcaster broadcaster = nullptr;
  std::vector<std::shared_ptr<notificationDetail>> observer;

  void addObserver(Observer* o, const std::vector<std::string>& names);
  void removeObserver(Observer* o, const std::vector<std::string>& names);
  void removeObservation(Observer* o);
  std::vector<std::shared_ptr<notificationDetail>> observersForNotification() const { return observer; }
};

// One deferred post.
struct post {
  base::Context ctx;
  Broadcaster from = nullptr;
  std::string notification;
  Info info;
  std::vector<PostOption> opts;
};

class BroadcastController {
 public:
  // See NewBroadcastController.
  BroadcastController(std::string name, runloop::RunLoop* rl, base::Logger log);
  // Releases the controller (see Release) and stops its wake-up thread.
  ~BroadcastController();
  BroadcastController(const BroadcastController&) = delete;
  BroadcastController& operator=(const BroadcastController&) = delete;

  // Registers the observer for the names of that broadcaster, or for all its
  // broadcasts when no name is given.
  void AddObserver(Observer* o, Broadcaster b, const std::vector<std::string>& names = {});
  // Removes the names given; with none, clears only the all-broadcasts
  // registration.
  void RemoveObserver(Observer* o, Broadcaster b, const std::vector<std::string>& names = {});
  void RemoveObservation(Observer* o, Broadcaster b);
  void RemoveObservationsBy(Observer* o);
  void RemoveObservationsOf(Broadcaster b);

  // Delivers at once, or queues when opts hold kPostOptionDelayed. A deferred
  // post on a controller without a run loop (never given one, or released)
  // is dropped: nothing would deliver it.
  void Post(const base::Context& ctx, Broadcaster from, std::string_view name, Info info = {},
            const std::vector<PostOption>& opts = {});

  // Leaves the run loop and drops every observation. The deferred queue
  // stays as it is.
  void Release();

  // For tests: how many deferred posts wait for the end of a cycle.
  size_t Deferred();

  const std::string& role() const { return role_; }

 private:
  broadcasterDetail* find(Broadcaster b);
  void deliver(const base::Context& ctx, Broadcaster from, std::string_view name, const Info& info);
  // The after-function: delivers the deferred queue.
  void after();
  void wakeLoop(const base::Context& ctx);
  void stopWaker();

  std::string role_;
  base::Logger log_;
  std::vector<broadcasterDetail> broadcaster_;

  std::mutex m_;  // guards delayed_, rl_ and the wake-up thread
  runloop::RunLoop* rl_ = nullptr;
  std::vector<post> delayed_;
  runloop::FuncChan delayedInput_;

  // One wake-up thread, started by the first deferred post: a post that makes
  // the queue non-empty signals it, and it hands a no-op closure to
  // delayedInput_ so that the loop runs a cycle.
  base::Chan<bool> wake_{1};
  base::CancelFunc cancelWaker_;
  std::jthread waker_;
};

// A new controller. With a run loop it registers, as "broadcast:" + name, an
// input for its wake-ups and an after-function for deferred delivery; a
// failure is logged and the controller is returned all the same.
std::unique_ptr<BroadcastController> NewBroadcastController(std::string name, runloop::RunLoop* rl,
                                                            base::Logger log);

// The process-wide controller "main" on runloop::MainRunLoop(). It logs
// through the logger that was the process default when the program started.
BroadcastController& MainBroadcaster();

}  // namespace broadcast
