#include "local/session.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/log.h"
#include "base/x509/x509.h"
#include "local/encoding.h"
#include "local/error.h"
#include "local/platform.h"

namespace local {

namespace {

constexpr base::Duration kRetryRecoverable = 5 * base::Second;
constexpr base::Duration kRetry = 15 * base::Second;
constexpr base::Duration kAfterFailure = 1 * base::Second;

bool isURLError(const Error* e, std::initializer_list<int64_t> codes) {
  if (e == nullptr || e->domain() != NSURLErrorDomain) return false;
  for (int64_t code : codes)
    if (e->code() == code) return true;
  return false;
}

std::string orNull(const std::string& text) { return text.empty() ? "(null)" : text; }

}  // namespace

std::unique_ptr<KIVOQKLSession> KIVOQKLSession::sessionWithNotary(std::shared_ptr<KIVOQKLNotary> notary,
                                                                  std::weak_ptr<KIVOQKLSessionDelegate> delegate,
                                                                  Observers observers) {
  return std::make_unique<KIVOQKLSession>(std::move(notary), std::move(delegate), std::move(observers));
}

KIVOQKLSession::KIVOQKLSession(std::shared_ptr<KIVOQKLNotary> notary, std::weak_ptr<KIVOQKLSessionDelegate> delegate,
                               Observers observers)
    : notary_(notary ? std::move(notary) : KIVOQKLNotary::notaryWithPath(std::nullopt)),
      delegate_(std::move(delegate)),
      observers_(std::move(observers)),
      cookies_(std::make_shared<network::http::CookieJar>()) {
  {
    std::lock_guard lock(mu_);
    Progress connecting;
    connecting.totalUnitCount = 1;
    connecting.localizedDescription = "Connecting…";
    connecting.localizedAdditionalDescription = notary_->path()
                                                    ? base::Sprintf("Connecting to \"%s\"", *notary_->path())
                                                    : std::string("Connecting to local notary socket");
    setProgress(std::move(connecting));
    setState(KIVOQKLSessionStateConnecting);
  }
  enqueueNotarisation();
}

KIVOQKLSession::~KIVOQKLSession() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  queue_.stop();
  std::vector<std::unique_ptr<URLSession>> sessions;
  {
    std::unique_lock lock(mu_);
    replied_.wait(lock, [this] { return !awaitingSignature_; });
    eventStream_.cancel();
    session_ = nullptr;
    sessions.swap(urlSessions_);
  }
  // Outside the lock: their last callbacks may take it.
  sessions.clear();
}

void KIVOQKLSession::enqueueNotarisation() {
  {
    std::lock_guard lock(mu_);
    if (closing_ || awaitingSignature_) return;
    awaitingSignature_ = true;
  }
  notary_->notariseWithCompletionHandler(
      [this](std::shared_ptr<const KIVOQKLNotarySignature> signature, base::Error error) {
        notarised(std::move(signature), error);
      });
}

void KIVOQKLSession::notarised(std::shared_ptr<const KIVOQKLNotarySignature> signature, base::Error error) {
  std::vector<std::unique_ptr<URLSession>> idle;
  std::lock_guard lock(mu_);
  awaitingSignature_ = false;
  if (closing_) {
    replied_.notify_all();
    return;
  }
  signature_ = signature;
  if (signature) {
    // The URL sessions replaced earlier whose tasks have all ended go now.
    for (auto& s : urlSessions_)
      if (s.get() != session_ && s->idle()) idle.push_back(std::move(s));
    std::erase(urlSessions_, nullptr);
    urlSessions_.push_back(newURLSession(*signature));
    session_ = urlSessions_.back().get();
    setState(KIVOQKLSessionStateEstablished);
    Progress established;
    established.totalUnitCount = established.completedUnitCount = 1;
    established.localizedDescription = "Established";
    established.localizedAdditionalDescription =
        base::Sprintf("Notarised for \"%s\"", signature->baseURL().String());
    setProgress(std::move(established));
    eventStream_.streamFromURL(eventSource_, *this);
  } else {
    if (session_) session_->finishTasksAndInvalidate();
    session_ = nullptr;
    setState(KIVOQKLSessionStateDisconnected);
  }

  base::Duration delay =
      renewalDelay(signature ? signature->expires() : std::nullopt, base::SystemClock()->Now());
  if (error) {
    base::LogPrintf("notarisation error: %v", error);
    delay = kRetry;
    if (isRecoverableError(error)) {
      setState(KIVOQKLSessionStateReconnecting);
      delay = kRetryRecoverable;
    }
    std::string path;
    const Error* e = AsError(error);
    if (notary_->path()) {
      path = *notary_->path();
    } else if (e != nullptr) {
      auto found = e->userInfo().find(std::string(NSFilePathErrorKey));
      if (found != e->userInfo().end() && found->second.As<std::string>()) path = *found->second.As<std::string>();
    }
    std::string reason = e != nullptr ? e->localizedFailureReason() : error.Message();
    Progress reconnecting;
    reconnecting.totalUnitCount = 1;
    reconnecting.localizedDescription = "Reconnecting…";
    reconnecting.localizedAdditionalDescription =
        base::Sprintf("%s – %s\nRetrying every %s", orNull(reason), orNull(path),
                      KIVOQKLEncoding::duration(delay.Nanoseconds() / base::Second.Nanoseconds()));
    setProgress(std::move(reconnecting));
  }
  notariseAfter(delay);
  replied_.notify_all();
  // The idle URL sessions go as this returns, after the lock (declared
  // later, released first): a URL session's end joins its threads.
}

std::unique_ptr<URLSession> KIVOQKLSession::newURLSession(const KIVOQKLNotarySignature& signature) {
  network::http::TLSClientOptions tls;
  // The anchor alone: without one, nothing is trusted.
  if (signature.anchor()) tls.ca_pem = base::x509::EncodePEM("CERTIFICATE", signature.anchor()->Raw());
  if (auto credential = signature.credentials()) {
    tls.cert_pem = base::x509::EncodePEM("CERTIFICATE", credential->identity.certificate.Raw());
    auto key = base::x509::MarshalPKCS8PrivateKey(credential->identity.key);
    if (key) {
      tls.key_pem = base::x509::EncodePEM("PRIVATE KEY", *key);
    } else {
      tls.cert_pem.clear();
      base::LogPrintf("client key error: %v", key.error());
    }
  }
  if (tls.cert_pem.empty()) base::LogPrint("…no client certificate available for authentication");
  tls.http2 = true;
  tls.jar = cookies_;
  return std::make_unique<URLSession>(std::move(tls), static_cast<URLSessionDelegate*>(this));
}

void KIVOQKLSession::notariseAfter(base::Duration delay) {
  queue_.after(delay, [this] { enqueueNotarisation(); });
}

std::shared_ptr<URLSessionDataTask> KIVOQKLSession::request(URLRequest request, CompletionHandler handler) {
  std::lock_guard lock(mu_);
  if (!signature_ || session_ == nullptr) {
    if (handler) handler(std::nullopt, nullptr, MakeError(NSURLErrorDomain, -1, {}, Error::Described(std::string(kNotEstablished))));
    return nullptr;
  }
  auto resolved = signature_->baseURL().Parse(request.url);
  if (!resolved) {
    if (handler) handler(std::nullopt, nullptr, MakeError(NSURLErrorDomain, -1002, {}, Error::Described(resolved.error().Message())));
    return nullptr;
  }
  request.url = resolved->String();
  if (!handler) return session_->dataTask(std::move(request));
  std::string url = request.url;
  const URLSession* made = session_;
  return session_->dataTask(std::move(request), [this, url, made, handler = std::move(handler)](
                                                    std::optional<std::string> data,
                                                    std::shared_ptr<const URLResponse> response, base::Error error) {
    if (error) {
      // With its reason: a run of failed requests told nothing else.
      base::LogPrintf("error from request: %s (%v)", url, error);
      // Only a failure of the signature in use drops it: a request made
      // with one that a notarisation has replaced since (before a daemon's
      // restart, say) tells nothing of the new one, and dropping that sent
      // the session through a second reconnection.
      if (isNotarisationError(error) && replacedSince(made)) {
        base::LogPrint("notarisation error from a request of a replaced signature; the session stays");
      } else if (isNotarisationError(error)) {
        base::LogPrint("notarisation error from request; enqueuing reconnection");
        disconnectAfterError();
        notariseAfter(kAfterFailure);
      }
    }
    handler(std::move(data), std::move(response), error);
  });
}

void KIVOQKLSession::setEventStreamSource(const std::string& source) {
  std::lock_guard lock(mu_);
  if (source == eventSource_) return;
  eventSource_ = source;
  eventStream_.streamFromURL(eventSource_, *this);
}

std::string KIVOQKLSession::eventSource() const {
  std::lock_guard lock(mu_);
  return eventSource_;
}

void KIVOQKLSession::stopEventStream(std::function<void()> stopped) {
  {
    std::lock_guard lock(mu_);
    std::shared_ptr<URLSessionDataTask> task = eventStream_.task();
    eventStream_.cancel();
    // A transfer marks its end before it reports it (under this lock).
    if (task && task->state() != URLSessionDataTask::State::kCompleted) {
      stopping_.emplace_back(task.get(), std::move(stopped));
      return;
    }
  }
  stopped();
}

void KIVOQKLSession::restartEventStream() {
  std::lock_guard lock(mu_);
  if (!signature_ || session_ == nullptr) return;
  eventStream_.cancel();
  eventStream_.streamFromURL(eventSource_, *this);
}

bool KIVOQKLSession::replacedSince(const URLSession* made) const {
  std::lock_guard lock(mu_);
  return session_ != nullptr && session_ != made;
}

void KIVOQKLSession::disconnectAfterError() {
  std::lock_guard lock(mu_);
  disconnectLocked();
}

void KIVOQKLSession::disconnectLocked() {
  eventStream_.cancel();
  signature_ = nullptr;
  if (session_) session_->finishTasksAndInvalidate();
  session_ = nullptr;
  setState(KIVOQKLSessionStateDisconnected);
}

void KIVOQKLSession::didReceiveData(URLSession&, URLSessionDataTask& task, std::string_view data) {
  if (!eventStream_.isEqualToTask(&task)) return;
  std::shared_ptr<KIVOQKLSessionDelegate> delegate = delegate_.lock();
  if (!delegate) return;
  if (!data.empty()) {
    std::vector<KIVOQKLEvent> events = eventStream_.read(data);
    if (!events.empty()) delegate->sessionEventStream(*this, events);
    // A stream beyond its bounds ends as after any error of the stream.
    if (base::Error failed = eventStream_.failure()) {
      base::LogPrintf("event stream closed with unexpected error: %v", failed);
      disconnectAfterError();
      notariseAfter(kAfterFailure);
    }
  }
  // The delegate owns this session. Had its owner let it go meanwhile, this
  // would be the last hold, and its end would end the session, and with it
  // the URL session on whose thread this runs, which cannot join itself.
  platform::releaseOnMainQueue(std::move(delegate));
}

void KIVOQKLSession::didCompleteWithError(URLSession&, URLSessionDataTask& task, base::Error error) {
  std::function<void()> stopped;
  {
    std::lock_guard lock(mu_);
    auto found = std::ranges::find_if(stopping_, [&](const auto& s) { return s.first == &task; });
    if (found != stopping_.end()) {
      stopped = std::move(found->second);
      stopping_.erase(found);
    }
  }
  if (stopped) {
    stopped();
    return;
  }
  const Error* e = AsError(error);
  if (isURLError(e, {-1001, -999})) {
    // A stream that went quiet (or was cancelled under it) starts again at
    // once, from the source set now: under the lock that stopping the
    // stream and setting its source take, so that neither can slip in
    // between and see a stream come back after it, or an old source.
    std::lock_guard lock(mu_);
    if (closing_ || !eventStream_.isEqualToTask(&task)) return;
    eventStream_.streamFromURL(eventSource_, *this);
    return;
  }
  if (!eventStream_.isEqualToTask(&task)) return;
  if (e != nullptr && e->domain() == NSURLErrorDomain) {
    base::LogPrintf("event stream closed with unexpected network error: %v", error);
  } else if (error) {
    base::LogPrintf("event stream closed with unexpected error: %v", error);
  }
  disconnectAfterError();
  notariseAfter(kAfterFailure);
}

base::Duration KIVOQKLSession::renewalDelay(std::optional<base::Time> expires, base::Time now) {
  if (!expires) return kRetry;
  double product = 0.8 * static_cast<double>(expires->Sub(now).Nanoseconds()) / 1e9;
  if (!(product > 0)) return kRetry;
  return static_cast<int64_t>(std::trunc(product)) * base::Second;
}

bool KIVOQKLSession::isRecoverableError(const base::Error& err) {
  const Error* e = AsError(err);
  if (e == nullptr) return false;
  if (e->domain() == NSPOSIXErrorDomain) return true;
  if (e->domain() == NSOSStatusErrorDomain) return e->code() == -43;
  if (e->domain() == NSCocoaErrorDomain) return e->code() == 260 || e->code() == 256;
  return isURLError(e, {-1002});
}

bool KIVOQKLSession::isNotarisationError(const base::Error& err) {
  return isURLError(AsError(err), {-1200, -1201, -1202, -1203, -1204, -1205, -1206, -2000});
}

bool KIVOQKLSession::isNetworkError(const base::Error& err) { return isURLError(AsError(err), {-1005}); }

void KIVOQKLSession::setState(KIVOQKLSessionState state) {
  state_ = state;
  if (observers_.state) observers_.state(state);
}

void KIVOQKLSession::setProgress(Progress progress) {
  progress_ = std::move(progress);
  if (observers_.progress) observers_.progress(progress_);
}

KIVOQKLSessionState KIVOQKLSession::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

Progress KIVOQKLSession::progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

std::shared_ptr<const KIVOQKLNotarySignature> KIVOQKLSession::signature() const {
  std::lock_guard lock(mu_);
  return signature_;
}

bool KIVOQKLSession::awaitingSignature() const {
  std::lock_guard lock(mu_);
  return awaitingSignature_;
}

}  // namespace local
