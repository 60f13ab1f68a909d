/*
 * Carries a script's property reads, writes and commands to the daemon, and keeps the values read
 * up to date. A scripting object looks a property or command up in the definition, sends its
 * request through the connection, and turns the reply into a script value. A property that was
 * read is then observed: an event naming its variable makes the connection fetch it again, store
 * it in a tree of values and notify the object, which updates its kept copy. The tree changes on
 * the main thread, so session callbacks post their work there and hold the connection weakly. The
 * session is made by the first request that needs it, and renewed sessions are checked for lost
 * observations.
 */
#include "app/scripting/connection.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <set>

#include "app/scripting/application_delegate.h"
#include "base/format.h"
#include "base/log.h"
#include "local/encoding.h"
#include "local/notary.h"
#include "local/platform.h"

namespace app::scripting {

using base::reflect::Any;

namespace {

// What a sent request's handler leaves for its caller; shared, as a late
// reply may come after the caller gave up.
struct Sent {
  // Signalled after root and error are filled in under mu, so a caller woken by it finds both
  // complete.
  local::Semaphore done;
  std::mutex mu;
  Any root;
  base::Error error;
};

// Whatever the session's state observer needs, apart from the connection
// (which the observer must never keep alive: the session may not end from
// its own callbacks).
struct SessionWatch {
  // Guards signal, which the waiting request sets and clears while the session's state callback
  // reads it.
  std::mutex mu;
  std::shared_ptr<local::Semaphore> signal;  // while the first request waits
};

// Empty parts are kept and the result has at least one part, so back() is valid even for an empty
// text. "scheduler.enabled" gives "scheduler" and "enabled".
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    // For the last part at is npos, and substr cuts the oversized count down to the rest of the
    // text.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}


// Waits on the main thread for the signal, running the main loop, until
// the deadline; elsewhere blocks until it.
bool waitUntil(local::Semaphore& signal, base::Duration deadline) {
  // A deadline already past becomes 0 ms, which still lets one tryWait() below succeed.
  auto ms = std::max<int64_t>(0, deadline / base::Millisecond);
  // The main loop belongs to the main thread, so another thread may simply block; the main thread
  // may not, because main-queue work and bus calls would stand still meanwhile.
  if (!local::platform::isMainThread()) return signal.wait(deadline);
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
  // A signal from another thread posts no event of its own, so without the waker processEvents()
  // could sleep on until the alarm.
  signal.setWaker([dispatcher] {
    if (dispatcher != nullptr) dispatcher->wakeUp();
  });
  QDeadlineTimer until(ms);
  // Wakes the loop at the deadline, when nothing else does.
  QTimer alarm;
  alarm.setSingleShot(true);
  // QTimer takes an int of milliseconds, so longer waits are cut to INT32_MAX, about 24.8 days.
  // The alarm merely wakes the loop; the expiry itself is judged by until.
  alarm.start(static_cast<int>(std::min<int64_t>(ms, INT32_MAX)));
  bool signalled = true;
  // The signal is tried before the clock, so one that arrives together with the deadline still
  // counts as signalled.
  while (!signal.tryWait()) {
    if (until.hasExpired()) {
      signalled = false;
      break;
    }
    // Handlers run from here can call back into this code, so callers must have their state in
    // order before they wait.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  // The semaphore is shared and may be signalled after this wait has ended; it must not reach for
  // the dispatcher then.
  signal.setWaker(nullptr);
  return signalled;
}

}  // namespace

std::string KIVOQKScriptRequest::description() const {
  return base::Sprintf("request:%s(%s)", request_, local::Describe(parameters_));
}

// The connection and the session's state observer share it, so a state told after the connection
// is gone still finds a valid mutex.
struct KIVOQKScriptConnection::Watch : SessionWatch {};

std::shared_ptr<KIVOQKScriptConnection> KIVOQKScriptConnection::create() {
  auto connection = std::shared_ptr<KIVOQKScriptConnection>(new KIVOQKScriptConnection());
  // The constructor cannot do this, as no shared_ptr owns the object yet. Callbacks reach the
  // connection through self_, and would find nothing if it were left empty.
  connection->self_ = connection;
  return connection;
}

KIVOQKScriptConnection::KIVOQKScriptConnection() : watch_(std::make_shared<Watch>()) {}

// The hold on the session is dropped while watch_ and the maps still stand, ahead of the members'
// own destruction.
KIVOQKScriptConnection::~KIVOQKScriptConnection() { session_.reset(); }

// "scheduler.enabled" becomes "api/scheduler/enabled". Both the definition's request names and the
// variables named by events go through here.
std::string KIVOQKScriptConnection::routePath(const std::string& name) {
  std::string path = "api/" + name;
  std::ranges::replace(path, '.', '/');
  return path;
}

std::string KIVOQKScriptConnection::flatKeyFor(const std::string& variable) {
  std::string flat = variable;
  std::ranges::replace(flat, '.', '_');
  return flat;
}

// A reply with a single field stands for that field's value, whatever its name: {"enabled": true}
// becomes true. A record with no field or with several stays a record.
Any KIVOQKScriptConnection::flatten(Any value) {
  if (auto* record = value.As<local::Dictionary>(); record != nullptr && record->size() == 1)
    return record->begin()->second;
  return value;
}

// Only the call that creates the session waits for it. Later calls get it at once whatever its
// state, as does one that comes in while the wait below runs the main loop; their requests then
// fail by themselves if there is no daemon.
local::KIVOQKLSession* KIVOQKScriptConnection::establishedSession(base::Error* error) {
  if (session_) return session_.get();
  auto signal = std::make_shared<local::Semaphore>();
  {
    // The signal must be in place before the session exists: with none set, the observer would
    // take the first establishment for a renewal.
    std::lock_guard lock(watch_->mu);
    watch_->signal = signal;
  }
  std::shared_ptr<Watch> watch = watch_;
  std::weak_ptr<KIVOQKScriptConnection> self = self_;
  local::KIVOQKLSession::Observers observers;
  observers.state = [watch, self](local::KIVOQKLSessionState state) {
    // The lock settles whether a state change ends the wait or counts as a renewal, against the
    // request that clears the signal at the end of its wait.
    std::lock_guard lock(watch->mu);
    // Every establishment that the first request does not wait for (a
    // renewal, a reconnection, or the first one after the first request
    // failed, whose additions were lost) checks what the daemon still
    // observes for this session.
    if (state == local::KIVOQKLSessionStateEstablished && !watch->signal)
      local::platform::mainQueueAsync([self] {
        if (auto connection = self.lock()) connection->renewed();
      });
    // The first notarisation has succeeded or failed: the wait is over.
    if (state != local::KIVOQKLSessionStateConnecting && watch->signal) watch->signal->signal();
  };
  session_ = local::KIVOQKLSession::sessionWithNotary(local::KIVOQKLNotary::sharedNotary(), self_,
                                                      std::move(observers));
  // The stream's source is set before the first notarisation ends, so that
  // no stream starts at the base URL, where the daemon would open a session
  // of its own for it.
  session_->setEventStreamSource("api/observer/observe");
  // True means that the first notarisation ended, not that it succeeded. After a failure no error
  // is set here, and the caller's own request reports it.
  bool signalled = waitUntil(*signal, SessionDeadline.Get());
  {
    std::lock_guard lock(watch_->mu);
    // From here on an establishment leads to renewed(), also after a timeout, so observations lost
    // now are added once the daemon answers.
    watch_->signal.reset();
  }
  if (!signalled && error != nullptr)
    *error = local::MakeError(local::NSURLErrorDomain, -1001, {},
                              local::Error::Described("Timed out while trying to establish a connection."));
  // The stream, started with the notarisation, carried no cookie: it ends
  // first, so that the read below settles which one the daemon's session
  // goes by.
  auto stopped = std::make_shared<local::Semaphore>();
  // The semaphore is shared with the callback because the wait may give up before the stream has
  // stopped.
  session_->stopEventStream([stopped] { stopped->signal(); });
  (void)waitUntil(*stopped, SessionDeadline.Get());
  base::Error observeError;
  // This overload waits for the reply, whose content is not used: the read is made for the cookie
  // it brings. A failure is merely logged, and the session is still returned.
  local::KIVOQKLEncoding::jsonFromSession(*session_, "api/observer/observe", "establish scripting session",
                                          &observeError);
  if (observeError) base::LogPrintf("script observe: %v", observeError);
  // Requests without the daemon's cookie each open a session there: the
  // stream, started with the notarisation, may have opened one other than
  // that of this read, which the connection's later requests carry. It
  // starts again now, on theirs.
  session_->restartEventStream();
  return session_.get();
}

// Waits for the reply and tells failure in two ways: error is set when the session or the wait
// failed, while a failed transfer leaves error empty and shows in the response alone.
KIVOQKScriptResponse KIVOQKScriptConnection::send(const KIVOQKScriptRequest& request, base::Error* error) {
  KIVOQKScriptResponse response;
  // Preset to "The request failed.", so that the early returns below need not set a status.
  response.status = -400;
  base::Error sessionError;
  local::KIVOQKLSession* session = establishedSession(&sessionError);
  if (session == nullptr || sessionError) {
    if (error != nullptr) *error = sessionError;
    return response;
  }
  auto sent = std::make_shared<Sent>();
  local::KIVOQKLEncoding::submit(Any(request.parameters()), routePath(request.request()), *session,
                                 [sent](Any root, std::shared_ptr<const local::URLResponse>, base::Error err) {
                                   {
                                     // The reply may come on another thread while a caller that
                                     // gave up waiting is already returning, hence the lock on
                                     // both sides.
                                     std::lock_guard lock(sent->mu);
                                     sent->root = std::move(root);
                                     sent->error = err;
                                   }
                                   sent->done.signal();
                                 });
  base::Error waited = local::KIVOQKLEncoding::waitForSemaphore(sent->done, "scripting send");
  if (error != nullptr) *error = waited;
  if (waited) return response;
  std::lock_guard lock(sent->mu);
  // The transfer's own error stays here; the caller sees succeeded false and status -400, from
  // which reportError() makes the script's message.
  if (sent->error) return response;
  response.succeeded = true;
  response.status = 0;
  response.response = flatten(sent->root);
  return response;
}

// Counts observers by variable and tells the daemon about the first one alone: three observers of
// "scheduler.enabled" cause one add, and one remove when the last has gone.
void KIVOQKScriptConnection::addObserver(Observer* observer, const std::string& variable, bool old,
                                         const void* context) {
  std::string flat = flatKeyFor(variable);
  // Recorded before the post, which may fail when there is no daemon: renewed() compares this map
  // with what the daemon holds and adds what is missing.
  variables_[flat] = variable;
  if (++observing_[flat] == 1) {
    prepareCacheForKeyPath(variable);
    postObservation("api/observer/add", variable);
  }
  Observable::addObserver(observer, variable, old, context);
}

void KIVOQKScriptConnection::removeObserver(Observer* observer, const std::string& variable) {
  std::string flat = flatKeyFor(variable);
  auto found = observing_.find(flat);
  // A variable that was never counted sends nothing to the daemon. The count is dropped at zero,
  // so that a later first observer is posted again.
  if (found != observing_.end() && --found->second <= 0) {
    observing_.erase(found);
    variables_.erase(flat);
    postObservation("api/observer/remove", variable);
  }
  Observable::removeObserver(observer, variable);
}

// Sent without a handler, so neither the answer nor a failure is noticed here. The call can still
// wait, if it is the one that creates the session.
void KIVOQKScriptConnection::postObservation(const std::string& route, const std::string& variable) {
  if (local::KIVOQKLSession* session = establishedSession(nullptr))
    local::KIVOQKLEncoding::submit(Any(local::Dictionary{{"variable", Any(variable)}}), route, *session, nullptr);
}

bool KIVOQKScriptConnection::isObserving(const std::string& text) const { return observing_.contains(text); }

// Makes the dictionaries above the last part, but not the last part itself: "scheduler.enabled"
// creates an empty "scheduler", and valueForKeyPath() still finds nothing until a value arrives.
void KIVOQKScriptConnection::prepareCacheForKeyPath(const std::string& variable) {
  std::vector<std::string> parts = split(variable, '.');
  local::Dictionary* level = &observed_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Any& entry = (*level)[parts[i]];
    // A plain value in the way of a deeper path is replaced by a dictionary, and so lost.
    if (entry.As<local::Dictionary>() == nullptr) entry = Any(local::Dictionary{});
    level = entry.As<local::Dictionary>();
  }
}

// Gives nullopt when a part is absent or a plain value stands where a dictionary is needed; a
// stored empty value comes back as a value, and the caller has to tell the two apart.
std::optional<Any> KIVOQKScriptConnection::valueForKeyPath(const std::string& variable) const {
  std::vector<std::string> parts = split(variable, '.');
  const local::Dictionary* level = &observed_;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto found = level->find(parts[i]);
    if (found == level->end()) return std::nullopt;
    if (i + 1 == parts.size()) return found->second;
    level = found->second.As<local::Dictionary>();
    if (level == nullptr) return std::nullopt;
  }
  return std::nullopt;
}

// Runs on the main thread. The value must be in the tree before didChangeValueForKey(), because
// the objects notified read it back from there and not from the change.
void KIVOQKScriptConnection::setValueForKeyPath(Any value, const std::string& variable) {
  willChangeValueForKey(variable);
  prepareCacheForKeyPath(variable);
  std::vector<std::string> parts = split(variable, '.');
  local::Dictionary* level = &observed_;
  // The pointers cannot be null here, since prepareCacheForKeyPath() has just made a dictionary of
  // each level.
  for (size_t i = 0; i + 1 < parts.size(); ++i) level = (*level)[parts[i]].As<local::Dictionary>();
  (*level)[parts.back()] = std::move(value);
  didChangeValueForKey(variable);
}

void KIVOQKScriptConnection::sessionEventStream(local::KIVOQKLSession& session,
                                                const std::vector<local::KIVOQKLEvent>& events) {
  for (const local::KIVOQKLEvent& event : events) {
    base::LogPrintf("scripting: %s", event.description());
    // The event is used for its variable's name alone; the value comes from a fresh read. Events
    // without a name are logged and passed over.
    if (event.event) reread(session, *event.event, self_);
  }
}

void KIVOQKScriptConnection::reread(local::KIVOQKLSession& session, const std::string& variable,
                                    std::weak_ptr<KIVOQKScriptConnection> self) {
  local::KIVOQKLEncoding::jsonFromSession(
      session, routePath(variable),
      [self, variable](Any root, std::shared_ptr<const local::URLResponse>, base::Error error) {
        // A failed transfer is told on the session's queue: the tree
        // changes on the main thread only.
        local::platform::mainQueueAsync([self, variable, root = std::move(root), error]() mutable {
          if (error) {
            base::LogPrintf("update error: %v", error);
            // The tree keeps its earlier value when the read fails, and no observer is notified.
            return;
          }
          if (auto connection = self.lock()) connection->setValueForKeyPath(flatten(std::move(root)), variable);
        });
      });
}

// missing must not be empty: the stream is restarted by the last answer to an addition, so with
// none sent it would stay stopped.
void KIVOQKScriptConnection::observeAgain(std::vector<std::string> missing) {
  // The stream started with the old cookie, which the daemon knew no more,
  // so it may sit in a session of its own. It stops; once its transfer has
  // ended (whatever cookie it brought is in), the additions go, and once
  // they are answered the stream starts again on their session and what
  // changed meanwhile is read once more.
  std::weak_ptr<KIVOQKScriptConnection> self = self_;
  session_->stopEventStream([self, missing = std::move(missing)] {
    local::platform::mainQueueAsync([self, missing] {
      auto connection = self.lock();
      if (!connection || !connection->session_) return;
      // Answers still awaited, changed on the main thread alone and so without a lock. A failed
      // addition counts as answered too: with two missing it goes 2, 1, 0, and the stream restarts
      // at 0.
      auto left = std::make_shared<size_t>(missing.size());
      for (const std::string& variable : missing) {
        local::KIVOQKLEncoding::submit(
            Any(local::Dictionary{{"variable", Any(variable)}}), "api/observer/add", *connection->session_,
            [self, left](Any, std::shared_ptr<const local::URLResponse>, base::Error) {
              local::platform::mainQueueAsync([self, left] {
                if (--*left != 0) return;
                auto connection = self.lock();
                if (!connection || !connection->session_) return;
                connection->session_->restartEventStream();
                // Reads all observed variables, not just the missing ones, as the stream was down
                // for them all.
                for (const auto& [flat, variable] : connection->variables_)
                  reread(*connection->session_, variable, self);
              });
            });
      }
    });
  });
}

// Asks the daemon which variables it holds for the session, reads the observed ones again, as
// changes may have been missed meanwhile, and adds those it no longer holds. Nothing is added when
// none is missing, so repeated renewals do not pile up additions.
void KIVOQKScriptConnection::renewed() {
  if (!session_) return;
  std::weak_ptr<KIVOQKScriptConnection> self = self_;
  local::KIVOQKLEncoding::jsonFromSession(
      *session_, "api/observer/observe",
      [self](Any root, std::shared_ptr<const local::URLResponse>, base::Error error) {
        local::platform::mainQueueAsync([self, root = std::move(root), error] {
          auto connection = self.lock();
          if (!connection || !connection->session_) return;
          if (error) {
            base::LogPrintf("script observe: %v", error);
            return;
          }
          // Stays empty if the reply lacks a list named "observe", and then all variables count as
          // missing.
          std::set<std::string> held;
          if (auto* record = root.As<local::Dictionary>())
            if (auto found = record->find("observe"); found != record->end())
              if (auto* names = found->second.As<local::Array>())
                for (const Any& name : *names)
                  if (auto* text = name.As<std::string>()) held.insert(*text);
          // A restarted daemon has forgotten what this session observes.
          std::vector<std::string> missing;
          for (const auto& [flat, variable] : connection->variables_) {
            // The comparison uses the dotted name, as that is what was posted to the daemon, not
            // the flat key of the map.
            if (!held.contains(variable)) missing.push_back(variable);
            reread(*connection->session_, variable, self);
          }
          if (!missing.empty()) connection->observeAgain(std::move(missing));
        });
      });
}

ClassRef KIVOQKScriptObject::builtInClass() {
  static ClassRef cls = RuntimeClasses::builtIn("KIVOQKScriptObject", KIVOQKScriptDynamic::builtInClass(),
                                                [](ClassRef c) {
                                                  return std::static_pointer_cast<ScriptingObject>(
                                                      std::make_shared<KIVOQKScriptObject>(std::move(c)));
                                                });
  return cls;
}

KIVOQKScriptObject::KIVOQKScriptObject(ClassRef cls) : KIVOQKScriptDynamic(std::move(cls)) {}

// The connection is handed a raw pointer to this object, so the registrations must be taken back
// before it goes. If the connection has already ended, there is nothing to take back.
KIVOQKScriptObject::~KIVOQKScriptObject() {
  if (auto connection = observedConnection_.lock())
    for (const std::string& variable : registrations_) connection->removeObserver(this, variable);
}

std::shared_ptr<KIVOQKScriptObject> KIVOQKScriptObject::create(ClassRef cls, Specifier specifier) {
  // Null when the class makes an object of another kind, and null is then returned.
  auto object = std::dynamic_pointer_cast<KIVOQKScriptObject>(RuntimeClasses::createInstance(cls));
  if (object) object->setObjectSpecifier(std::move(specifier));
  return object;
}

std::string KIVOQKScriptObject::statusText(int32_t status) {
  switch (status) {
    case -400:
      return "The request failed.";
    case -401:
      return "The request was badly formed.";
    case -402:
      return "The request did not reach a known object.";
    case -403:
      return "The request did not reach a known element within an object.";
    case -404:
      return "The request required a missing parameter.";
    case -405:
      return "The request contained a parameter in an unsupported form.";
    case -500:
      return "Request requires authentication or authorization.";
    case -501:
      return "Variable exists but can not be written.";
    case -502:
      return "Variable exists but can not be read.";
    case -1000:
      return "Response is invalid or badly formed.";
    default:
      return "The request failed for an unknown reason.";
  }
}

// A null response means that no request could be sent. When error is set and the response failed
// as well, both are reported in turn and the status comes last: after a session timeout the script
// sees -400 "Unable to get the value. The request failed.", not -1001.
void KIVOQKScriptObject::reportError(ScriptCommand* command, const KIVOQKScriptResponse* response,
                                     const base::Error& error, const std::string& intention) {
  if (command == nullptr) return;
  if (error) {
    const local::Error* e = local::AsError(error);
    command->setScriptError(e ? e->code() : kInternalScriptError, e ? e->localizedDescription() : error.Message());
  } else if (response == nullptr) {
    command->setScriptError(kInternalScriptError, "Connection did not reply.");
  }
  if (response != nullptr && !response->succeeded)
    command->setScriptError(response->status,
                            (intention.empty() ? "" : intention + " ") + statusText(response->status));
}

Value KIVOQKScriptObject::requestDynamicTemplate(ScriptCommand&) { return {}; }

Value KIVOQKScriptObject::requestPropertyWithDescription(const PropertyDescription& description) {
  const std::string* route = description.get("get");
  if (route == nullptr) return {};
  std::shared_ptr<KIVOQKScriptConnection> connection = connectionFromContainer();
  base::Error error;
  std::optional<KIVOQKScriptResponse> response;
  if (connection) response = connection->send(KIVOQKScriptRequest::requestWithRequest(*route), &error);
  reportError(ScriptCommand::currentCommand(), response ? &*response : nullptr, error, "Unable to get the value.");
  if (!response || !response->succeeded) return {};
  Value value = inflate(response->response, description.type);
  // Kept among the object's properties, where willReturnProperty() finds it, so that a later read
  // need not ask the daemon.
  storeInflatedValue(value, description.kvo());
  return value;
}

void KIVOQKScriptObject::observePropertyForKey(const std::string& key) {
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  const PropertyDescription* description = sdef ? sdef->descriptionOfProperty(key, runtimeClassName()) : nullptr;
  const std::string* variable = description ? description->get("observe") : nullptr;
  if (variable == nullptr) return;
  std::shared_ptr<KIVOQKScriptConnection> connection = connectionFromContainer();
  if (!connection || connection->isObserving(*variable)) return;
  // Entered before addObserver(), which may run the main loop; a change told during that time must
  // already find its property.
  propertyForObservedKeyPath_[*variable] = key;
  // The registrations belong to one connection. When the object's container leads to another, they
  // are withdrawn from the old one first, or the destructor would remove them from the wrong one.
  if (observedConnection_.lock() != connection) {
    if (auto previous = observedConnection_.lock())
      for (const std::string& v : registrations_) previous->removeObserver(this, v);
    registrations_.clear();
    observedConnection_ = connection;
  }
  registrations_.push_back(*variable);
  // The object passes itself as context, by which observeValueForKeyPath() tells its own
  // registrations from those of a base class.
  connection->addObserver(this, *variable, false, this);
}

// Called with what the object holds for key: a kept value or one the definition does not describe
// goes back as it is, and otherwise the daemon is asked.
Value KIVOQKScriptObject::willReturnProperty(Value value, const std::string& key) {
  if (properties().contains(key)) return value;
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  const PropertyDescription* description = sdef ? sdef->descriptionOfProperty(key, runtimeClassName()) : nullptr;
  if (description == nullptr) return value;
  Value fetched = requestPropertyWithDescription(*description);
  // Done even when the fetch failed, so that the variable is followed once the daemon is back.
  observePropertyForKey(key);
  return fetched;
}

void KIVOQKScriptObject::setValueForKey(Value value, const std::string& key) {
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  const PropertyDescription* description = sdef ? sdef->descriptionOfProperty(key, runtimeClassName()) : nullptr;
  // A key the definition does not describe is stored in the object by the base class, and the
  // daemon hears nothing of it.
  if (description == nullptr) return KIVOQKScriptDynamic::setValueForKey(std::move(value), key);
  ScriptCommand* command = ScriptCommand::currentCommand();
  const std::string* route = description->get("set");
  if (route == nullptr) {
    if (command != nullptr) command->setScriptError(kOperationNotSupportedForKeyScriptError, "Property is read only.");
    return;
  }
  // What does not read as the property's type is refused: sent as no
  // value, it would take the request's default, which may mean the
  // opposite.
  Any converted = deflate(value, description->type);
  if (!converted.HasValue()) {
    if (command != nullptr)
      command->setScriptError(kCoercionScriptError, unreadableMessage(value, description->type, "property", key));
    return;
  }
  // Dropped before the request and whatever its outcome, so an old value cannot outlive the write;
  // the next read asks the daemon unless a re-read has stored the value by then.
  removeValueForPropertyKey(key);
  const std::string* parameter = description->get("parameter");
  // The request may name its input differently from the property, as
  // notifications.setpostponeperiod takes "seconds"; without such a name the property's own key is
  // used.
  std::string input = parameter ? *parameter : description->kvo();
  std::shared_ptr<KIVOQKScriptConnection> connection = connectionFromContainer();
  base::Error error;
  std::optional<KIVOQKScriptResponse> response;
  if (connection) response = connection->send(KIVOQKScriptRequest(*route, {{input, std::move(converted)}}), &error);
  reportError(command, response ? &*response : nullptr, error, "Unable to set the value.");
}

void KIVOQKScriptObject::observeValueForKeyPath(const std::string& keyPath, Observable& object, const Change& change,
                                                const void* context) {
  auto* connection = dynamic_cast<KIVOQKScriptConnection*>(&object);
  if (context != this || connection == nullptr)
    return KIVOQKScriptDynamic::observeValueForKeyPath(keyPath, object, change, context);
  auto found = propertyForObservedKeyPath_.find(keyPath);
  if (found == propertyForObservedKeyPath_.end()) return;
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  const PropertyDescription* description =
      sdef ? sdef->descriptionOfProperty(found->second, runtimeClassName()) : nullptr;
  if (description == nullptr) return;
  std::optional<Any> value = connection->valueForKeyPath(keyPath);
  // An absent or empty value removes the kept one, so the next read asks the daemon instead of
  // returning something stale.
  if (value && value->HasValue())
    storeInflatedValue(inflate(*value, description->type), description->kvo());
  else
    removeValueForPropertyKey(description->kvo());
}

// Finds the command in the definition by its name and the receiver's class, builds the request
// from the arguments given, and turns the reply into the declared result. An error on the way ends
// it before anything is sent.
Value KIVOQKScriptObject::handleCommand(ScriptCommand& command) {
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  std::string query = "//command[@name='" + command.commandName + "' and direct-parameter[@type='" +
                      command.receiverClassName + "']]";
  auto found = sdef ? sdef->elementsForXPath(query) : base::Result<std::vector<Element>>(std::vector<Element>{});
  // Two matches are refused like none, since picking one could send the wrong request.
  if (!found || found->size() != 1) {
    command.setScriptError(kInternalScriptError,
                           base::Sprintf("No uniquely matched command '%s' in SDEF.", command.commandName));
    return {};
  }
  Element definition = found->front();
  std::optional<std::string> route = KIVOQKScriptSDEF::specificationAttribute(definition, "request");
  if (!route) {
    command.setScriptError(kInternalScriptError, "Missing specification request for command.");
    return {};
  }
  local::Dictionary parameters;
  for (Element parameter : definition.children("parameter")) {
    pugi::xml_attribute key = parameter.child("cocoa").attribute("key");
    if (!key) {
      command.setScriptError(kInternalScriptError,
                             base::Sprintf("Missing name attribute in %s", KIVOQKScriptSDEF::describe(parameter)));
      return {};
    }
    auto argument = command.evaluatedArguments.find(key.value());
    // An argument left out or nil is not sent, and the request's default applies. One that is
    // given but unreadable is refused below, so that it does not silently turn into that default.
    if (argument == command.evaluatedArguments.end() || argument->second.isNil()) continue;
    // Scripts address the parameter by its key, while the daemon may know it by another name,
    // given as "specname".
    std::string input = KIVOQKScriptSDEF::specificationAttribute(parameter, "specname").value_or(key.value());
    Any converted = deflate(argument->second, parameter);
    if (!converted.HasValue()) {
      auto type = sdef->typeWithDescribingElement(parameter);
      command.setScriptError(kCoercionScriptError,
                             unreadableMessage(argument->second, type.value_or(ScriptingType{}), "parameter", key.value()));
      return {};
    }
    parameters[input] = std::move(converted);
  }
  std::shared_ptr<KIVOQKScriptConnection> connection = connectionFromContainer();
  base::Error error;
  std::optional<KIVOQKScriptResponse> response;
  if (connection) response = connection->send(KIVOQKScriptRequest(*route, std::move(parameters)), &error);
  reportError(&command, response ? &*response : nullptr, error, base::Sprintf("Unable to perform '%s'.", *route));
  Value result;
  if (response && response->succeeded)
    if (Element resultElement = definition.child("result")) {
      result = inflate(response->response, resultElement);
      if (auto object = std::dynamic_pointer_cast<KIVOQKScriptDynamic>(result.object()))
        if (KIVOQKScriptClassWorkshop* workshop = KIVOQKScriptClassWorkshop::sharedWorkshop())
          workshop->addDynamic(object);
    }
  base::LogPrintf("response: %s", response ? local::Describe(response->response) : std::string("(null)"));
  return result;
}

}  // namespace app::scripting
