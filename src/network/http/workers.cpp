// The server's threads: a bounded pool that runs requests, and one poller
// that waits on every connection between them.
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/http/share.h"
#include "network/http/server_internal.h"

namespace network::http {

// ---- WorkerPool ----------------------------------------------------------------

namespace {

// The pool whose worker runs on this thread, and whether its task released it.
thread_local WorkerPool* currentPool = nullptr;
thread_local bool currentReleased = false;
// The key of the task running on this thread.
thread_local std::string currentKey;

}  // namespace

WorkerPool::WorkerPool(int limit, std::chrono::steady_clock::duration idle)
    : limit_(limit > 0 ? limit : 1), share_(std::max(1, limit_ - limit_ / 4)), idle_timeout_(idle) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (;;) {
    std::vector<std::thread> joining;
    {
      std::lock_guard lock(mu_);
      for (auto& [id, t] : threads_) joining.push_back(std::move(t));
      threads_.clear();
      for (auto& t : left_) joining.push_back(std::move(t));
      left_.clear();
    }
    if (joining.empty()) return;
    for (auto& t : joining) t.join();
  }
}

void WorkerPool::start() {
  std::thread t([this] { run(); });
  std::thread::id id = t.get_id();
  threads_.emplace(id, std::move(t));
}

void WorkerPool::leave() {
  auto it = threads_.find(std::this_thread::get_id());
  // Not there: the destructor holds it and joins it.
  if (it == threads_.end()) return;
  left_.push_back(std::move(it->second));
  threads_.erase(it);
}

void WorkerPool::reap() {
  std::vector<std::thread> joining;
  {
    std::lock_guard lock(mu_);
    joining.swap(left_);
  }
  // Each has returned from run or is about to: the join is short.
  for (auto& t : joining) t.join();
}

void WorkerPool::Submit(std::function<void()> task, const std::string& key) {
  reap();
  std::unique_lock lock(mu_);
  auto& queue = queues_[key];
  if (queue.empty()) turns_.push_back(key);
  queue.push_back(std::move(task));
  ++waiting_;
  // A thread more only when none waits for work and the limit allows.
  if (idle_ < static_cast<int>(waiting_) && static_cast<int>(threads_.size()) < limit_ + released_) {
    start();
    return;
  }
  lock.unlock();
  cv_.notify_one();
}

int WorkerPool::Threads() {
  std::lock_guard lock(mu_);
  return static_cast<int>(threads_.size());
}

bool WorkerPool::ReleaseCurrent() {
  if (currentPool == nullptr || currentReleased) return false;
  currentReleased = true;
  currentPool->release();
  return true;
}

void WorkerPool::release() {
  std::lock_guard lock(mu_);
  ++released_;
  // A released task counts no more against its key's share either.
  if (auto it = running_.find(currentKey); it != running_.end() && --it->second == 0) running_.erase(it);
  cv_.notify_one();
  if (!stop_ && idle_ < static_cast<int>(waiting_) && static_cast<int>(threads_.size()) < limit_ + released_) {
    start();
  }
}

bool WorkerPool::runnable() const {
  for (const std::string& key : turns_) {
    auto it = running_.find(key);
    if (it == running_.end() || it->second < share_) return true;
  }
  return false;
}

std::function<void()> WorkerPool::next() {
  // The first key in turn that would run no more than an even share of the
  // workers (base::http::Shares: among the keys running any, and itself),
  // so that a key running less is never held behind one running more; else
  // the first that runs less than its share.
  base::http::Shares shares(limit_);
  for (const auto& [key, n] : running_) shares.Add(key, n);
  auto under = [&](const std::string& key) {
    auto it = running_.find(key);
    return it == running_.end() || it->second < share_;
  };
  auto turn = std::find_if(turns_.begin(), turns_.end(), [&](const std::string& key) {
    return under(key) && shares.Held(key) + 1 <= shares.Even(key);
  });
  if (turn == turns_.end()) turn = std::find_if(turns_.begin(), turns_.end(), under);
  if (turn == turns_.end()) return nullptr;
  std::string key = std::move(*turn);
  turns_.erase(turn);
  ++running_[key];
  currentKey = key;
  auto it = queues_.find(key);
  std::function<void()> task = std::move(it->second.front());
  it->second.pop_front();
  --waiting_;
  // The key's next task waits for the others' turns.
  if (it->second.empty()) {
    queues_.erase(it);
  } else {
    turns_.push_back(std::move(key));
  }
  return task;
}

void WorkerPool::run() {
  currentPool = this;
  std::unique_lock lock(mu_);
  for (;;) {
    if (!runnable()) {
      if (stop_ && waiting_ == 0) return;
      ++idle_;
      bool woken = cv_.wait_for(lock, idle_timeout_, [&] { return (stop_ && waiting_ == 0) || runnable(); });
      --idle_;
      if (!woken && waiting_ == 0) {
        leave();
        return;
      }
      continue;
    }
    std::function<void()> task = next();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
    if (!currentReleased) {
      if (auto it = running_.find(currentKey); it != running_.end() && --it->second == 0) running_.erase(it);
      // A key that was at its share may go on.
      if (waiting_ > 0) cv_.notify_one();
    }
    if (currentReleased) {
      currentReleased = false;
      --released_;
      // The others make up the limit already: this thread was one more only
      // while its task was released.
      if (!stop_ && static_cast<int>(threads_.size()) > limit_ + released_) {
        leave();
        return;
      }
    }
  }
}

// ---- Poller ---------------------------------------------------------------------

Poller::Poller() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!Ok()) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  thread_ = std::thread([this] { run(); });
}

Poller::~Poller() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  if (thread_.joinable()) {
    wakeUp();
    thread_.join();
  }
  if (epoll_ >= 0) ::close(epoll_);
  if (wake_ >= 0) ::close(wake_);
}

void Poller::wakeUp() {
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

void Poller::Watch(std::shared_ptr<Watched> w, int fd, uint32_t events, std::optional<SteadyTime> deadline) {
  std::lock_guard lock(mu_);
  auto it = watched_.find(fd);
  if (it != watched_.end() && it->second.deadline) {
    auto [b, e] = deadlines_.equal_range(*it->second.deadline);
    for (auto d = b; d != e; ++d) {
      if (d->second == fd) {
        deadlines_.erase(d);
        break;
      }
    }
  }
  watched_[fd] = Entry{std::move(w), deadline};
  bool earliest = false;
  if (deadline) {
    earliest = deadlines_.empty() || *deadline < deadlines_.begin()->first;
    deadlines_.emplace(*deadline, fd);
  }
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT;
  ev.data.fd = fd;
  if (registered_.insert(fd).second) {
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  } else {
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
  }
  // The poller's wait must end by the new deadline.
  if (earliest) wakeUp();
}

void Poller::Kick(const std::shared_ptr<Watched>& w) {
  {
    std::lock_guard lock(mu_);
    if (!kickedSet_.insert(w.get()).second) return;
    kicked_.push_back(w);
  }
  wakeUp();
}

void Poller::Forget(int fd) {
  std::lock_guard lock(mu_);
  auto it = watched_.find(fd);
  if (it != watched_.end()) {
    if (it->second.deadline) {
      auto [b, e] = deadlines_.equal_range(*it->second.deadline);
      for (auto d = b; d != e; ++d) {
        if (d->second == fd) {
          deadlines_.erase(d);
          break;
        }
      }
    }
    watched_.erase(it);
  }
  if (registered_.erase(fd) > 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

base::Duration Poller::Time() {
  clockid_t clock;
  timespec t{};
  if (!thread_.joinable() || ::pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
      ::clock_gettime(clock, &t) != 0) {
    return base::Duration();
  }
  return base::Duration(static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec);
}

void Poller::run() {
  constexpr int kBatch = 128;
  epoll_event events[kBatch];
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      if (!deadlines_.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadlines_.begin()->first -
                                                                          std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1 << 30));
      }
    }
    int n = ::epoll_wait(epoll_, events, kBatch, timeout);
    if (n < 0 && errno != EINTR) return;
    std::vector<std::pair<std::shared_ptr<Watched>, uint32_t>> ready;
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == wake_) {
          uint64_t v;
          (void)!::read(wake_, &v, sizeof v);
          continue;
        }
        auto it = watched_.find(fd);
        if (it == watched_.end()) continue;
        if (it->second.deadline) {
          auto [b, e] = deadlines_.equal_range(*it->second.deadline);
          for (auto d = b; d != e; ++d) {
            if (d->second == fd) {
              deadlines_.erase(d);
              break;
            }
          }
        }
        uint32_t got = events[i].events;
        ready.emplace_back(std::move(it->second.w), got);
        watched_.erase(it);
      }
      auto now = std::chrono::steady_clock::now();
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        int fd = deadlines_.begin()->second;
        deadlines_.erase(deadlines_.begin());
        auto it = watched_.find(fd);
        if (it == watched_.end()) continue;
        // Its wait is over: the descriptor stays registered, disarmed.
        epoll_event ev{};
        ev.events = EPOLLONESHOT;
        ev.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
        ready.emplace_back(std::move(it->second.w), 0);
        watched_.erase(it);
      }
      for (auto& k : kicked_) ready.emplace_back(std::move(k), kKicked);
      kicked_.clear();
      kickedSet_.clear();
    }
    for (auto& [w, ev] : ready) {
      w->Ready(ev);
      w = nullptr;
    }
  }
}

}  // namespace network::http
