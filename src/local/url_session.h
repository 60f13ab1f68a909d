// A URL session: the transfers of one notarised identity to the daemon, over
// one HTTPS client that trusts the given anchor alone, checks the host,
// presents the identity's certificate and offers HTTP/2.
//
//   local::URLSession urls(options, &delegate);
//   auto task = urls.dataTask(request, [](auto data, auto response, base::Error err) { ... });
//   auto stream = urls.dataTask(streamRequest);   // bytes to the delegate
//
// Each transfer runs on a thread the URL session owns; its callbacks (the
// delegate's, a task's completion handler) run in order on the session's
// serial queue. Errors reaching them are of NSURLErrorDomain (URLError).
// finishTasksAndInvalidate refuses new tasks and lets running ones end; the
// destructor cancels what still runs, delivers every callback and joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/tasks.h"
#include "base/url/url.h"
#include "local/dispatch.h"
#include "local/url_request.h"
#include "network/http/client.h"

namespace local {

class URLSession;

// The head of an answer, with the URL it answers. Its body has been read:
// `body` is null.
struct URLResponse : network::http::Response {
  base::url::URL URL;
};

// Logs "URL: status: CODE / TEXT" for an answer of status 300 or more.
void logStatus(const URLResponse* response);

class URLSessionDataTask {
 public:
  enum class State { kRunning, kCanceling, kCompleted };

  URLSessionDataTask(uint64_t identifier, URLRequest request);
  uint64_t taskIdentifier() const { return identifier_; }
  // The request as sent: its URL is absolute.
  const URLRequest& originalRequest() const { return request_; }
  State state() const { return state_.load(); }
  // Ends the transfer; its completion comes with the error -999.
  void cancel();

 private:
  friend class URLSession;
  uint64_t identifier_;
  URLRequest request_;
  std::atomic<State> state_{State::kRunning};
  base::Context ctx_;
  base::CancelFunc cancel_;
};

// Receives the bytes and the end of the tasks made without a completion
// handler, on the URL session's serial queue.
class URLSessionDelegate {
 public:
  virtual ~URLSessionDelegate() = default;
  virtual void didReceiveData(URLSession& session, URLSessionDataTask& task, std::string_view data) = 0;
  virtual void didCompleteWithError(URLSession& session, URLSessionDataTask& task, base::Error error) = 0;
};

class URLSession {
 public:
  using CompletionHandler = std::function<void(std::optional<std::string> data,
                                               std::shared_ptr<const URLResponse> response, base::Error error)>;

  // delegate (may be null) outlives the URL session.
  URLSession(network::http::TLSClientOptions tls, URLSessionDelegate* delegate);
  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  // dataTaskWithRequest:(completionHandler:) and resume: the request's URL
  // must be absolute. Without a handler the bytes go to the delegate as
  // they arrive. Null once invalidated.
  std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, CompletionHandler handler = nullptr);
  // No new task; running ones finish.
  void finishTasksAndInvalidate();
  // Whether no transfer runs and no callback waits.
  bool idle() const;

  // The largest body a task with a completion handler takes.
  static constexpr size_t kMaxBody = size_t{64} << 20;
  // Redirections are followed, within the host that answered, this many
  // times at most (one more fails with -1007); the answer a task hands on
  // is the last one, with its URL.
  static constexpr int kMaxRedirects = 16;

 private:
  // Where a redirection leads, when it is one the session follows.
  static std::optional<std::string> redirection(const base::http::Request& request,
                                                const network::http::Response& response);
  void transfer(const std::shared_ptr<URLSessionDataTask>& task, const CompletionHandler& handler);
  void deliver(std::function<void()> callback);

  network::http::Client client_;
  URLSessionDelegate* delegate_;
  mutable std::mutex mu_;
  bool invalid_ = false;
  uint64_t nextIdentifier_ = 1;
  size_t pending_ = 0;  // transfers running plus callbacks waiting
  std::unique_ptr<SerialQueue> queue_;
  std::vector<std::weak_ptr<URLSessionDataTask>> tasks_;
  base::Tasks transfers_;
};

}  // namespace local
