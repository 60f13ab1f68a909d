#include "base/client_lines.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace base {

namespace {

// A run of left-out lines is told once this passed without another...
constexpr Duration kQuiet = Second;
// ...or this long after its first, in a flood that does not stop.
constexpr Duration kLongestUntold = Minute;
// Principals with nothing recent nor untold are forgotten past this many.
constexpr size_t kKeptIdle = 64;

}  // namespace

struct ClientLines::Core : std::enable_shared_from_this<Core> {
  struct Entry {
    std::vector<Time> recent;  // the times of the last lines written, oldest first
    int64_t left = 0;          // left out and not yet told
    Time firstLeft, lastLeft;
    std::optional<Logger> logger;  // where the count goes
    Timer timer;
    bool armed = false;
    std::set<std::string, std::less<>> kinds;  // written since the principal was last quiet
  };

  int perSecond;
  std::shared_ptr<Clock> clock;
  std::mutex mu;
  std::map<std::string, Entry, std::less<>> entries;

  static std::string Name(std::string_view principal) {
    return principal.empty() ? "anonymous" : std::string(principal);
  }

  // Arms the entry's timer for d; mu held.
  void arm(const std::string& principal, Entry& e, Duration d) {
    e.armed = true;
    std::weak_ptr<Core> weak = weak_from_this();
    e.timer = clock->AfterFunc(d, [weak, principal] {
      if (auto core = weak.lock()) core->due(principal);
    });
  }

  void due(const std::string& principal) {
    std::unique_lock lock(mu);
    auto it = entries.find(principal);
    if (it == entries.end() || !it->second.armed) return;
    Entry& e = it->second;
    const Time now = clock->Now();
    const Duration quiet = kQuiet - now.Sub(e.lastLeft);
    const Duration longest = kLongestUntold - now.Sub(e.firstLeft);
    if (quiet > Duration() && longest > Duration()) {
      arm(principal, e, std::min(quiet, longest));
      return;
    }
    tell(lock, principal, e);
  }

  // Writes the entry's count line and clears it; mu held by lock, released.
  void tell(std::unique_lock<std::mutex>& lock, const std::string& principal, Entry& e) {
    const int64_t n = e.left;
    std::optional<Logger> logger = std::move(e.logger);
    e.left = 0;
    e.logger.reset();
    e.armed = false;
    lock.unlock();
    if (n > 0 && logger) logger->Info("client lines left out", "principal", Name(principal), "lines", n);
  }

  // Drops the principals with nothing to remember; mu held.
  void sweep(const Time& now) {
    for (auto it = entries.begin(); it != entries.end();) {
      const Entry& e = it->second;
      if (!e.armed && e.left == 0 && (e.recent.empty() || now.Sub(e.recent.back()) >= Second)) {
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
};

ClientLines::ClientLines(Options options) : core_(std::make_shared<Core>()) {
  core_->perSecond = std::max(options.perSecond, 0);
  core_->clock = options.clock ? std::move(options.clock) : SystemClock();
}

ClientLines::~ClientLines() {
  std::vector<std::string> untold;
  {
    std::lock_guard lock(core_->mu);
    for (auto& [principal, e] : core_->entries) {
      if (!e.armed) continue;
      e.timer.Stop();
      untold.push_back(principal);
    }
  }
  for (const std::string& principal : untold) {
    std::unique_lock lock(core_->mu);
    auto it = core_->entries.find(principal);
    if (it != core_->entries.end()) core_->tell(lock, principal, it->second);
  }
}

bool ClientLines::Allow(std::string_view principal, const Logger& logger, std::string_view kind) {
  Core& c = *core_;
  const Time now = c.clock->Now();
  std::lock_guard lock(c.mu);
  auto it = c.entries.find(principal);
  if (it == c.entries.end()) {
    if (c.entries.size() >= kKeptIdle) c.sweep(now);
    it = c.entries.emplace(std::string(principal), Core::Entry{}).first;
  }
  Core::Entry& e = it->second;
  if (!e.armed && (e.recent.empty() || now.Sub(e.recent.back()) >= Second)) e.kinds.clear();
  const bool first = !kind.empty() && e.kinds.emplace(kind).second;
  // At most perSecond lines in any second: the oldest of the last ones
  // written must be a second old.
  if (first ||
      (c.perSecond > 0 && (static_cast<int>(e.recent.size()) < c.perSecond || now.Sub(e.recent.front()) >= Second))) {
    if (c.perSecond > 0) {
      if (static_cast<int>(e.recent.size()) == c.perSecond) e.recent.erase(e.recent.begin());
      e.recent.push_back(now);
    }
    return true;
  }
  if (e.left++ == 0) {
    e.firstLeft = now;
    e.logger = logger;
  }
  e.lastLeft = now;
  if (!e.armed) c.arm(it->first, e, kQuiet);
  return false;
}

size_t ClientLines::Remembered() const {
  std::lock_guard lock(core_->mu);
  return core_->entries.size();
}

namespace {

ClientLines& ProcessLines() {
  // Never destroyed: lines may be caused until the process ends.
  static ClientLines* lines = new ClientLines();
  return *lines;
}

ClientLines& SignInLines() {
  static ClientLines* lines = new ClientLines();
  return *lines;
}

std::atomic<ClientLines*> testing{nullptr};

}  // namespace

ClientLines& ClientLineLimit() {
  ClientLines* set = testing.load();
  return set != nullptr ? *set : ProcessLines();
}

ClientLines& SignInLineLimit() {
  ClientLines* set = testing.load();
  return set != nullptr ? *set : SignInLines();
}

ClientLines* SetClientLineLimitForTesting(ClientLines* lines) { return testing.exchange(lines); }

}  // namespace base
