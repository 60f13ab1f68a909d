// The scripting connection to the daemon (KIVOQKScriptConnection), its
// requests and responses, and the base of the object classes
// (KIVOQKScriptObject) whose properties and commands go to the daemon.
//
// The connection has a notarised session of its own, opened by the first
// request, which waits for it on the main thread (running the main loop)
// for at most SessionDeadline. Property reads send the definition's "get"
// route, writes its "set" route, commands their "request" route; a value
// read once is kept up to date by observing its variable at the daemon,
// whose event stream names each change:
//
//   auto connection = KIVOQKScriptConnection::create();
//   base::Error err;
//   auto response = connection->send(KIVOQKScriptRequest::requestWithRequest("scheduler.enabled"), &err);
//   response.response;   // true: the reply {"enabled": true}, flattened
//
// Failures become the current scripting command's error number and text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/scripting/dynamic.h"
#include "base/error.h"
#include "base/setting.h"
#include "base/time.h"
#include "local/session.h"

namespace app::scripting {

// How long the first request waits for the session.
inline base::Setting<base::Duration> SessionDeadline{30 * base::Second};

class KIVOQKScriptRequest {
 public:
  KIVOQKScriptRequest(std::string request, local::Dictionary parameters)
      : request_(std::move(request)), parameters_(std::move(parameters)) {}
  static KIVOQKScriptRequest requestWithRequest(std::string request) { return {std::move(request), {}}; }
  static KIVOQKScriptRequest requestWithRequest(std::string request, base::reflect::Any value,
                                                const std::string& parameter) {
    return {std::move(request), {{parameter, std::move(value)}}};
  }
  const std::string& request() const { return request_; }
  const local::Dictionary& parameters() const { return parameters_; }
  // "request:ROUTE(PARAMETERS)"
  std::string description() const;

 private:
  std::string request_;
  local::Dictionary parameters_;
};

struct KIVOQKScriptResponse {
  bool succeeded = false;
  int32_t status = 0;
  base::reflect::Any response;  // the reply's value, flattened
};

class KIVOQKScriptConnection : public Observable,
                               public local::KIVOQKLSessionDelegate,
                               public std::enable_shared_from_this<KIVOQKScriptConnection> {
 public:
  // init:  nothing observed; the session is opened by the first request.
  static std::shared_ptr<KIVOQKScriptConnection> create();
  // A connection of a class derived from this one.
  template <class T, class... Args>
  static std::shared_ptr<T> create(Args&&... args) {
    auto connection = std::shared_ptr<T>(new T(std::forward<Args>(args)...));
    connection->self_ = connection;
    return connection;
  }
  ~KIVOQKScriptConnection() override;

  // establishedSessionWithError:  the session, made and waited for on first
  // use (NSURLErrorDomain -1001 "Timed out while trying to establish a
  // connection." past the deadline, the session returned all the same).
  local::KIVOQKLSession* establishedSession(base::Error* error);
  // send:error:  the request as a POST of its parameters to its route,
  // waited for. A failure is status -400.
  virtual KIVOQKScriptResponse send(const KIVOQKScriptRequest& request, base::Error* error);

  // Observing a variable: the daemon is asked to add it on its first
  // observer and to remove it after its last.
  void addObserver(Observer* observer, const std::string& variable, bool old, const void* context);
  void removeObserver(Observer* observer, const std::string& variable);
  // Whether the counted set holds the text as given (it holds flattened
  // names).
  bool isObserving(const std::string& text) const;
  static std::string flatKeyFor(const std::string& variable);
  // A dictionary of one entry gives that entry's value; anything else
  // stays.
  static base::reflect::Any flatten(base::reflect::Any value);
  void prepareCacheForKeyPath(const std::string& variable);
  // valueForKeyPath: of the tree of observed values; none without an
  // entry.
  std::optional<base::reflect::Any> valueForKeyPath(const std::string& variable) const;
  // setValue:forKeyPath:  stores the value and tells the variable's
  // observers.
  void setValueForKeyPath(base::reflect::Any value, const std::string& variable);

  // session:eventStream:  each named variable read again.
  void sessionEventStream(local::KIVOQKLSession& session, const std::vector<local::KIVOQKLEvent>& events) override;

  bool authenticate() const { return false; }
  local::KIVOQKLSession* session() const { return session_.get(); }
  const std::map<std::string, int64_t>& observing() const { return observing_; }

  // "api/" + the name with each "." replaced by "/".
  static std::string routePath(const std::string& name);

  // Posts {"variable": variable} to an observer route ("api/observer/add"
  // or "api/observer/remove"), logging a failure only.
  virtual void postObservation(const std::string& route, const std::string& variable);

 protected:
  KIVOQKScriptConnection();
  Value observedValueForKey(const std::string&) override { return {}; }

 private:
  struct Watch;
  // After every establishment but the first: the variables the daemon no
  // longer holds for this session are added again, and each is read again.
  void renewed();
  // The variables the daemon no longer holds for this session added again.
  void observeAgain(std::vector<std::string> missing);
  static void reread(local::KIVOQKLSession& session, const std::string& variable,
                     std::weak_ptr<KIVOQKScriptConnection> self);

  std::weak_ptr<KIVOQKScriptConnection> self_;
  // The wait for the session and the count of its establishments, shared
  // with the session's state observer.
  std::shared_ptr<Watch> watch_;
  std::unique_ptr<local::KIVOQKLSession> session_;
  // Flattened name → registrations, and → the variable's own name.
  std::map<std::string, int64_t> observing_;
  std::map<std::string, std::string> variables_;
  local::Dictionary observed_;
};

class KIVOQKScriptObject : public KIVOQKScriptDynamic {
 public:
  explicit KIVOQKScriptObject(ClassRef cls);
  ~KIVOQKScriptObject() override;
  static ClassRef builtInClass();
  // initWithObjectSpecifier:
  static std::shared_ptr<KIVOQKScriptObject> create(ClassRef cls, Specifier specifier);

  // handleCommand:  the definition's command for the receiver's class,
  // sent to its route with the arguments converted; a result that is a
  // value object is filed in the workshop.
  Value handleCommand(ScriptCommand& command);
  // requestDynamicTemplate:  lends its signature to the command entries.
  Value requestDynamicTemplate(ScriptCommand& command);
  Value requestPropertyWithDescription(const PropertyDescription& description);
  void observePropertyForKey(const std::string& key);
  Value willReturnProperty(Value value, const std::string& key) override;
  void setValueForKey(Value value, const std::string& key) override;
  void observeValueForKeyPath(const std::string& keyPath, Observable& object, const Change& change,
                              const void* context) override;
  // reportError:fromResponse:error:withIntention:
  static void reportError(ScriptCommand* command, const KIVOQKScriptResponse* response, const base::Error& error,
                          const std::string& intention);
  // The text of a response status.
  static std::string statusText(int32_t status);

  const std::map<std::string, std::string>& propertyForObservedKeyPath() const { return propertyForObservedKeyPath_; }

 private:
  std::map<std::string, std::string> propertyForObservedKeyPath_;
  // The connection this object registered on, once per registration.
  std::weak_ptr<KIVOQKScriptConnection> observedConnection_;
  std::vector<std::string> registrations_;
};

}  // namespace app::scripting
