/*
 * Runs HTTP requests on threads of its own and reports their results on one serial queue. A new
 * task is registered under the mutex and handed to a transfer, which sends the request, follows
 * redirections and reads the body; results leave through a single delivery step that keeps the
 * pending count. That count and the invalid flag are shared under the mutex, and teardown relies
 * on a strict order: cancel, join the transfers, then drain the queue.
 */
#include "local/url_session.h"

#include <cstdio>

#include "base/http/status.h"
#include "base/io/io.h"
#include "base/log.h"
#include "local/error.h"
#include "local/extensions.h"
#include "local/url_error.h"

namespace local {

void logStatus(const URLResponse* response) {
  int64_t status = statusCode(response);
  if (status < 300) return;
  base::LogPrintf("%s: status: %d / %s", response->URL.String(), status,
                  base::http::StatusText(static_cast<int>(status)));
}

URLSessionDataTask::URLSessionDataTask(uint64_t identifier, URLRequest request)
    : identifier_(identifier), request_(std::move(request)) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
}

void URLSessionDataTask::cancel() {
  State running = State::kRunning;
  // Moves only a running task to canceling: one already completed keeps that state, since the
  // exchange fails. The context is cancelled either way.
  state_.compare_exchange_strong(running, State::kCanceling);
  cancel_();
}

URLSession::URLSession(network::http::TLSClientOptions tls, URLSessionDelegate* delegate)
    : client_(std::move(tls)), delegate_(delegate), queue_(std::make_unique<SerialQueue>("urlsession")) {}

URLSession::~URLSession() {
  std::vector<std::weak_ptr<URLSessionDataTask>> tasks;
  {
    // The lock ends before the join below, because each transfer takes the same mutex to lower the
    // pending count as it finishes.
    std::lock_guard lock(mu_);
    invalid_ = true;
    tasks.swap(tasks_);
  }
  for (auto& weak : tasks)
    if (auto task = weak.lock()) task->cancel();
  transfers_.Join();
  // Must follow the join: a running transfer still posts to the queue.
  queue_.reset();  // runs the callbacks the transfers left
}

// Checking the flag, listing the task and starting it happen under one lock, so the destructor
// either finds the task in its list or has already made this return null.
std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request, CompletionHandler handler) {
  std::lock_guard lock(mu_);
  if (invalid_) return nullptr;
  auto task = std::make_shared<URLSessionDataTask>(nextIdentifier_++, std::move(request));
  // The list holds weak references; entries of finished tasks are swept here, so it doesn't grow
  // with the number of tasks ever made.
  std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
  tasks_.push_back(task);
  ++pending_;
  transfers_.Go([this, task, handler = std::move(handler)] { transfer(task, handler); });
  return task;
}

void URLSession::finishTasksAndInvalidate() {
  std::lock_guard lock(mu_);
  invalid_ = true;
}

bool URLSession::idle() const {
  std::lock_guard lock(mu_);
  return pending_ == 0;
}

// Counts the callback before queueing it and uncounts it after it has run, so idle() stays false
// in between. The callback runs without the mutex and may itself call dataTask or idle.
void URLSession::deliver(std::function<void()> callback) {
  {
    std::lock_guard lock(mu_);
    ++pending_;
  }
  queue_->async([this, callback = std::move(callback)] {
    callback();
    std::lock_guard lock(mu_);
    --pending_;
  });
}

std::optional<std::string> URLSession::redirection(const base::http::Request& request,
                                                  const network::http::Response& response) {
  const int code = response.status_code;
  if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return std::nullopt;
  std::string location = response.header.Get("Location");
  if (location.empty()) return std::nullopt;
  auto next = request.url.Parse(location);
  if (!next) return std::nullopt;
  // Only within the daemon that answered: the session's identity is for it
  // alone.
  if (next->scheme != request.url.scheme || next->host != request.url.host) return std::nullopt;
  return next->String();
}

// The body of one transfer thread. A failure at any stage ends up in err, and the code after the
// loop turns that into exactly one completion, if there is a handler or a delegate.
void URLSession::transfer(const std::shared_ptr<URLSessionDataTask>& task, const CompletionHandler& handler) {
  const URLRequest& r = task->request_;
  base::Error err;
  std::shared_ptr<URLResponse> response;
  std::string data;
  // The request as sent now: a redirection changes its URL, and may make a
  // form's POST a GET without its body.
  std::string method = r.method, url = r.url;
  std::optional<std::string> sent = r.body;
  base::http::Header header = r.header;
  base::Result<base::http::Request> req = std::unexpected(base::Error());
  base::Result<network::http::Response> resp = std::unexpected(base::Error());
  for (int redirects = 0;; ++redirects) {
    std::shared_ptr<base::io::Reader> body;
    // A fresh reader for each hop, as the previous one may have been consumed; a 307 or 308 sends
    // the same body again.
    if (sent) body = std::make_shared<base::io::StringReader>(*sent);
    req = base::http::NewRequestWithContext(task->ctx_, method, url, body);
    if (!req) break;
    for (const auto& [key, values] : header)
      for (const std::string& value : values) req->header.Add(key, value);
    network::http::RequestOptions options;
    // Seconds to nanoseconds: 2.5 becomes 2500000000.
    options.idle_timeout = base::Duration(static_cast<int64_t>(r.timeoutInterval * 1e9));
    resp = client_.Do(*req, options);
    if (!resp) break;
    std::optional<std::string> next = redirection(*req, *resp);
    if (!next) break;
    (void)resp->body->Close();
    // Reached with 16 redirections already followed, so this answer is the seventeenth; its body
    // is closed above and the error replaces it.
    if (redirects == kMaxRedirects) {
      resp = std::unexpected(MakeError(NSURLErrorDomain, -1007, {}, Error::Described("too many HTTP redirects")));
      break;
    }
    // As a browser does: a 303, or a 301 or 302 after a POST, is followed
    // by a GET without the body; 307 and 308 repeat the request.
    const int code = resp->status_code;
    if (code == 303 || ((code == 301 || code == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      sent.reset();
      header.Del("Content-Type");
      header.Del("Content-Length");
    }
    url = *next;
  }
  if (!req) {
    err = req.error();
  } else {
    if (!resp) {
      err = resp.error();
    } else {
      // Taken out before the head is moved, which leaves the response's body null for whoever
      // receives it.
      std::shared_ptr<network::http::ResponseBody> stream = std::move(resp->body);
      response = std::make_shared<URLResponse>();
      static_cast<network::http::Response&>(*response) = std::move(*resp);
      response->URL = req->url;
      std::string chunk(16384, '\0');
      for (;;) {
        base::io::IOResult got = stream->Read(chunk);
        if (got.n > 0) {
          if (handler) {
            // Appended before the check, so a body of exactly kMaxBody bytes passes and one byte
            // more fails.
            data.append(chunk, 0, got.n);
            if (data.size() > kMaxBody) {
              err = base::Errorf("response body over %d bytes", kMaxBody);
              break;
            }
          } else if (delegate_ != nullptr) {
            deliver([this, task, bytes = chunk.substr(0, got.n)] { delegate_->didReceiveData(*this, *task, bytes); });
          }
        }
        if (got.err) {
          if (!base::Is(got.err, base::io::ErrEOF)) err = got.err;
          break;
        }
      }
      (void)stream->Close();
    }
  }

  if (auto details = TrustResultDetails(err)) {
    base::LogPrintf("untrusted certificate: %s", *details);
    std::fprintf(stderr, "%s\n", AsError(URLError(err))->localizedDescription().c_str());
  }
  base::Error failure = URLError(err);
  // Set before the completion is queued, so the callback already sees the task as completed.
  task->state_ = URLSessionDataTask::State::kCompleted;
  if (handler) {
    std::optional<std::string> delivered;
    // On failure the handler gets no data, not even a partial body, though the response may be
    // present if its head had arrived.
    if (!failure) delivered = std::move(data);
    deliver([handler, delivered = std::move(delivered), response, failure] { handler(delivered, response, failure); });
  } else if (delegate_ != nullptr) {
    deliver([this, task, failure] { delegate_->didCompleteWithError(*this, *task, failure); });
  }
  // Lowered after the completion was counted, so the total can't touch zero between the two.
  std::lock_guard lock(mu_);
  --pending_;
}

}  // namespace local
