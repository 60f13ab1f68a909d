// The notarised session: the one object through which a desktop program
// talks to the daemon. It trades the notary's signature for a URL session
// that trusts the daemon's anchor alone and presents the signed client
// certificate, resolves every request against the daemon's base URL, renews
// the signature before the certificate expires, notarises again after
// failures, and keeps the daemon's event stream open, handing its events to
// the delegate.
//
//   auto session = local::KIVOQKLSession::sessionWithNotary(notary, controller, {
//       .state = [](local::KIVOQKLSessionState s) { ... },   // on the changing thread
//   });
//   session->request(request, [](auto data, auto response, base::Error err) { ... });
//
// States: 0 connecting (created), 1 established (a signature is held: set
// and announced again after every renewal), 2 disconnected, 3 reconnecting
// (the last notarisation failed recoverably; another follows in 5 s).
// Renewals, retries and stream restarts run on the concurrent queue
// "kivo.local.session"; one recursive lock guards the signature, the URL
// session and every change of state, and announcements are made under it.
// The session must not be destroyed from one of its own callbacks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "local/dispatch.h"
#include "local/event.h"
#include "local/event_stream_state.h"
#include "local/notary.h"
#include "local/url_request.h"
#include "local/url_session.h"

namespace local {

enum KIVOQKLSessionState : uint64_t {
  KIVOQKLSessionStateConnecting = 0,
  KIVOQKLSessionStateEstablished = 1,
  KIVOQKLSessionStateDisconnected = 2,
  KIVOQKLSessionStateReconnecting = 3,
};

class KIVOQKLSession;

class KIVOQKLSessionDelegate {
 public:
  virtual ~KIVOQKLSessionDelegate() = default;
  // session:eventStream:  the completed events of one received chunk (never
  // empty), on the URL session's serial queue.
  virtual void sessionEventStream(KIVOQKLSession& session, const std::vector<KIVOQKLEvent>& events) = 0;
};

// The session's progress texts: what the programs show while it is not
// established.
struct Progress {
  int64_t totalUnitCount = 0;
  int64_t completedUnitCount = 0;
  std::string localizedDescription;
  std::string localizedAdditionalDescription;
  friend bool operator==(const Progress&, const Progress&) = default;
};

class KIVOQKLSession : private URLSessionDelegate {
 public:
  using CompletionHandler = URLSession::CompletionHandler;

  // Observers of the state and the progress, called on the thread that
  // changes them, under the session lock, at every set (also of an
  // unchanged value).
  struct Observers {
    std::function<void(KIVOQKLSessionState)> state;
    std::function<void(const Progress&)> progress;
  };

  // +sessionWithNotary:delegate:, initWithNotary:delegate:  a notary
  // without a path when none is given; the delegate is held weakly. The
  // first notarisation starts before this returns.
  static std::unique_ptr<KIVOQKLSession> sessionWithNotary(std::shared_ptr<KIVOQKLNotary> notary,
                                                           std::weak_ptr<KIVOQKLSessionDelegate> delegate,
                                                           Observers observers = {});
  KIVOQKLSession(std::shared_ptr<KIVOQKLNotary> notary, std::weak_ptr<KIVOQKLSessionDelegate> delegate,
                 Observers observers = {});
  ~KIVOQKLSession() override;
  KIVOQKLSession(const KIVOQKLSession&) = delete;
  KIVOQKLSession& operator=(const KIVOQKLSession&) = delete;

  // enqueueNotarisation:  one notarisation unless one is in flight.
  void enqueueNotarisation();

  // request:completionHandler:  the request's URL resolved against the
  // daemon's base URL, as a task of the current URL session. Without a
  // signature: the handler is called at once with NSURLErrorDomain -1
  // "Notarised session is not established." and no task is returned.
  // Without a handler the bytes go to the event stream (its task only).
  std::shared_ptr<URLSessionDataTask> request(URLRequest request, CompletionHandler handler);

  // setEventStreamSource:  the stream's reference relative to the base URL
  // ("" is the base URL itself); a new one restarts the stream.
  void setEventStreamSource(const std::string& source);
  std::string eventSource() const;
  // The daemon opens a session for each request that carries none of its
  // cookies, so requests made while the stream starts may each open their
  // own. stopEventStream stops the stream; stopped runs once its transfer
  // has ended (so that whatever its answer brought is in the cookie jar),
  // on the URL session's queue, or at once on this thread without one.
  // restartEventStream starts it again on its source (while a signature
  // is held), with what the jar then holds.
  void stopEventStream(std::function<void()> stopped);
  void restartEventStream();

  // disconnectAfterError:  drops the signature and the URL session; state 2.
  void disconnectAfterError();

  // The renewal after a notarisation: 0.8 of the time from now to expires
  // in whole seconds (cut toward zero); 15 s without a date or with one
  // not ahead.
  static base::Duration renewalDelay(std::optional<base::Time> expires, base::Time now);

  // Error classes.
  static bool isRecoverableError(const base::Error& err);
  static bool isNotarisationError(const base::Error& err);
  static bool isNetworkError(const base::Error& err);

  KIVOQKLSessionState state() const;
  Progress progress() const;
  std::shared_ptr<const KIVOQKLNotarySignature> signature() const;
  bool awaitingSignature() const;
  const std::shared_ptr<KIVOQKLNotary>& notary() const { return notary_; }
  KIVOQKLEventStreamState& eventStream() { return eventStream_; }

  // The text of the error requests get without a signature.
  static constexpr std::string_view kNotEstablished = "Notarised session is not established.";

 private:
  void notarised(std::shared_ptr<const KIVOQKLNotarySignature> signature, base::Error error);
  void setState(KIVOQKLSessionState state);
  void setProgress(Progress progress);
  void disconnectLocked();
  // Whether a URL session other than made (the one of a request) serves the
  // session's requests now: a notarisation replaced made's signature.
  bool replacedSince(const URLSession* made) const;
  void notariseAfter(base::Duration delay);
  std::unique_ptr<URLSession> newURLSession(const KIVOQKLNotarySignature& signature);

  void didReceiveData(URLSession& session, URLSessionDataTask& task, std::string_view data) override;
  void didCompleteWithError(URLSession& session, URLSessionDataTask& task, base::Error error) override;

  const std::shared_ptr<KIVOQKLNotary> notary_;
  const std::weak_ptr<KIVOQKLSessionDelegate> delegate_;
  const Observers observers_;
  KIVOQKLEventStreamState eventStream_;
  ConcurrentQueue queue_{"kivo.local.session"};
  // One jar for every URL session of this session: the daemon knows the
  // session's connection across renewals by its cookie.
  std::shared_ptr<network::http::CookieJar> cookies_;

  mutable std::recursive_mutex mu_;
  std::condition_variable_any replied_;  // a notarisation's reply handled
  bool closing_ = false;
  std::shared_ptr<const KIVOQKLNotarySignature> signature_;
  bool awaitingSignature_ = false;
  KIVOQKLSessionState state_ = KIVOQKLSessionStateConnecting;
  Progress progress_;
  std::string eventSource_;
  URLSession* session_ = nullptr;
  // Stopped streams whose transfers have not ended, with what runs then.
  std::vector<std::pair<const URLSessionDataTask*, std::function<void()>>> stopping_;
  // Every URL session still in use: the current one and those replaced
  // while their tasks ran, dropped once idle.
  std::vector<std::unique_ptr<URLSession>> urlSessions_;
};

}  // namespace local
