// The scripting interface's launch (KIVOQKScriptApplicationDelegate): the
// run-time classes made from the scripting definition, and the two objects
// that hang off the application: the connection object, through which
// scripts reach the daemon, and the workshop, which keeps the value objects
// that commands return.
//
//   delegate.applicationWillFinishLaunching();    // before any script
//   delegate.application()->valueForKey("connection");
//
// The application's delegate derives from it and calls its launch step
// first. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/scripting/connection.h"
#include "app/scripting/dynamic.h"
#include "app/scripting/support.h"

namespace app::scripting {

// The application's property "connection": "local computer".
class KIVOQKScriptClassConnection : public ScriptingObject, public KIVOQKScriptConnectionProtocol {
 public:
  explicit KIVOQKScriptClassConnection(ClassRef cls);
  static ClassRef builtInClass();
  // initWithObjectSpecifier:  a new scripting connection, and one object
  // per property of the definition's connection class.
  static std::shared_ptr<KIVOQKScriptClassConnection> create(Specifier specifier);
  void populateProperties();

  Value valueForKey(const std::string& key) override;
  std::shared_ptr<KIVOQKScriptConnection> connection() override { return connection_; }
  const std::string& name() const { return name_; }
  bool authenticated() const { return true; }
  // handleAuthenticateCommand:  true; the session is what authenticates.
  Value handleAuthenticateCommand(ScriptCommand& command);
  const std::map<std::string, std::shared_ptr<KIVOQKScriptObject>>& dynamicProperties() const {
    return dynamicProperties_;
  }

 private:
  std::string name_ = "local computer";
  std::shared_ptr<KIVOQKScriptConnection> connection_;
  std::map<std::string, std::shared_ptr<KIVOQKScriptObject>> dynamicProperties_;
};

// The application's property "workshop": one list of value objects per
// element of the definition's workshop class, keyed by the objects'
// run-time class name.
class KIVOQKScriptClassWorkshop : public ScriptingObject {
 public:
  explicit KIVOQKScriptClassWorkshop(ClassRef cls);
  ~KIVOQKScriptClassWorkshop() override;
  static ClassRef builtInClass();
  // initWithObjectSpecifier:  none when the definition's query fails.
  static std::shared_ptr<KIVOQKScriptClassWorkshop> create(Specifier specifier);
  // +sharedWorkshop:  the most recently created (while it lives).
  static KIVOQKScriptClassWorkshop* sharedWorkshop();

  // addDynamic:  appended to the list of its class (announced); a class
  // without a list files nothing.
  void addDynamic(const std::shared_ptr<KIVOQKScriptDynamic>& object);
  void emptyElementProperties();
  Value handleEmptyCommand(ScriptCommand& command);

  Value valueForKey(const std::string& key) override;
  void setValueForKey(Value value, const std::string& key) override;
  void observeValueForKeyPath(const std::string& keyPath, Observable& object, const Change& change,
                              const void* context) override;
  const std::map<std::string, List>& dynamicElements() const { return dynamicElements_; }

 protected:
  Value observedValueForKey(const std::string& key) override;

 private:
  std::map<std::string, List> dynamicElements_;
};

// The application as scripts see it: the keys its delegate handles.
class KIVOQKScriptApplicationDelegate;
class KIVOQKScriptApplication : public ScriptingObject {
 public:
  KIVOQKScriptApplication(ClassRef cls, KIVOQKScriptApplicationDelegate* delegate);
  static ClassRef builtInClass();
  Value valueForKey(const std::string& key) override;

 private:
  KIVOQKScriptApplicationDelegate* delegate_;
};

class KIVOQKScriptApplicationDelegate {
 public:
  KIVOQKScriptApplicationDelegate();
  virtual ~KIVOQKScriptApplicationDelegate();
  KIVOQKScriptApplicationDelegate(const KIVOQKScriptApplicationDelegate&) = delete;
  KIVOQKScriptApplicationDelegate& operator=(const KIVOQKScriptApplicationDelegate&) = delete;

  // applicationWillFinishLaunching:  the classes, then the two objects.
  virtual void applicationWillFinishLaunching();
  // application:delegateHandlesKey:
  static bool delegateHandlesKey(const std::string& key);
  // The connection object in a list; empty when launch stopped before it.
  std::vector<std::shared_ptr<KIVOQKScriptClassConnection>> orderedConnections() const;

  const std::shared_ptr<KIVOQKScriptClassConnection>& connection() const { return connection_; }
  const std::shared_ptr<KIVOQKScriptClassWorkshop>& workshop() const { return workshop_; }
  const std::shared_ptr<KIVOQKScriptApplication>& application() const { return application_; }

 private:
  void createClasses(KIVOQKScriptSDEF& sdef, bool& stop);

  std::shared_ptr<KIVOQKScriptApplication> application_;
  std::shared_ptr<KIVOQKScriptClassConnection> connection_;
  std::shared_ptr<KIVOQKScriptClassWorkshop> workshop_;
};

}  // namespace app::scripting
