// Test helpers of the notarised session: what it announced and delivered,
// waited for, and requests answered synchronously.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "base/wait_testing.h"
#include "local/encoding.h"
#include "local/session.h"

namespace local::testing {

class Recorded : public KIVOQKLSessionDelegate {
 public:
  KIVOQKLSession::Observers Observers() {
    return {[this](KIVOQKLSessionState s) { add([&] { states_.push_back(s); }); },
            [this](const Progress& p) { add([&] { progress_.push_back(p); }); }};
  }
  void sessionEventStream(KIVOQKLSession&, const std::vector<KIVOQKLEvent>& events) override {
    add([&] {
      EXPECT_FALSE(events.empty());
      events_.insert(events_.end(), events.begin(), events.end());
      threads_.insert(std::this_thread::get_id());
    });
  }

  // Waits (at most seconds) until done holds of the record.
  template <class F>
  bool WaitFor(F done, int seconds) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return done(*this); });
  }
  // Called with the lock held (inside WaitFor) or copied.
  std::vector<KIVOQKLSessionState> states_;
  std::vector<Progress> progress_;
  std::vector<KIVOQKLEvent> events_;
  std::set<std::thread::id> threads_;

  size_t Count(KIVOQKLSessionState s) const { return static_cast<size_t>(std::ranges::count(states_, s)); }
  template <class T>
  T Copy(const T& field) {
    std::lock_guard lock(mu_);
    return field;
  }

 private:
  template <class F>
  void add(F change) {
    {
      std::lock_guard lock(mu_);
      change();
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
};

// Polls done (at most seconds): for what the record does not hear of.
template <class F>
bool Eventually(F done, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Answer {
  std::optional<std::string> data;
  base::reflect::Any root;
  std::shared_ptr<const URLResponse> response;
  base::Error error;
  int64_t status() const { return response ? response->status_code : -1; }
};

// The answer a request's handler gives, waited for within the bound; a
// request never answered fails the case, its answer an error of its own.
inline Answer Awaited(const std::shared_ptr<std::promise<Answer>>& done, std::string_view what) {
  auto answer = done->get_future();
  if (!base::testing::Ready(answer, what)) {
    ADD_FAILURE() << base::testing::GaveUp(what, base::testing::kWaitBound).message();
    Answer none;
    none.error = base::New("no answer");
    return none;
  }
  return answer.get();
}

inline Answer Send(KIVOQKLSession& session, URLRequest request) {
  auto done = std::make_shared<std::promise<Answer>>();
  std::string what = "the answer to " + request.url;
  session.request(std::move(request), [done](std::optional<std::string> data, std::shared_ptr<const URLResponse> response,
                                             base::Error error) { done->set_value({std::move(data), {}, response, error}); });
  return Awaited(done, what);
}

inline Answer Get(KIVOQKLSession& session, std::string path) {
  URLRequest request;
  request.url = std::move(path);
  return Send(session, std::move(request));
}

inline Answer Submit(KIVOQKLSession& session, base::reflect::Any root, const std::string& path) {
  auto done = std::make_shared<std::promise<Answer>>();
  KIVOQKLEncoding::submit(root, path, session,
                          [done](base::reflect::Any decoded, std::shared_ptr<const URLResponse> response,
                                 base::Error error) { done->set_value({std::nullopt, decoded, response, error}); });
  return Awaited(done, "the answer to the form sent to " + path);
}

}  // namespace local::testing
