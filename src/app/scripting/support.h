// The scripting support the application's scripting classes stand on:
// values in their scripting form, object specifiers (object paths on the
// bus), scriptable objects with key-value access and observation, the
// scripting command being executed, and the registry of run-time classes
// that launch fills from the scripting definition.
//
//   auto spec = ObjectSpecifier::property(nullptr, "connection");   // /kivo/tarnwick/standard/connection
//   object->setObjectSpecifier(spec);                               // reachable by its path
//   ObjectSpecifier::evaluate(spec->path());                        // the object again
//
// Everything here is for the main thread, where the bus delivers scripts;
// observers are told synchronously, within the change that causes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.h"
#include "local/error.h"

namespace app::scripting {

class ScriptingObject;
struct ObjectSpecifier;
using Specifier = std::shared_ptr<const ObjectSpecifier>;

// A value in its scripting form: nothing, a number (a boolean, an integer
// or a real; an enumeration value is its four-character code), a text, a
// date, a record (the daemon's form of a dictionary), a list, an object or
// a specifier naming one.
struct Value;
using List = std::vector<Value>;
struct Value {
  using Object = std::shared_ptr<ScriptingObject>;
  std::variant<std::monostate, bool, int64_t, double, std::string, base::Time, local::Dictionary, List, Object,
               Specifier>
      v;

  Value() = default;
  template <class T>
    requires std::is_constructible_v<decltype(v), T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Value(T&& value) : v(std::forward<T>(value)) {}  // NOLINT: implicit
  Value(const char* text) : v(std::string(text)) {}  // NOLINT: implicit
  Value(int value) : v(int64_t{value}) {}           // NOLINT: implicit

  bool isNil() const { return std::holds_alternative<std::monostate>(v); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v);
  }
  bool isNumber() const;
  // Readings of a number (a boolean reads 0 or 1; a real is cut toward
  // zero for an integer); none for any other value. A text reads as a
  // boolean too: "false", "no", "0" and the empty text are false, "true",
  // "yes" and a number other than zero true (any case, spaces around it
  // ignored), any other text none.
  std::optional<bool> boolValue() const;
  std::optional<int64_t> integerValue() const;
  std::optional<double> doubleValue() const;
  // A text, or a number's decimal text.
  std::optional<std::string> stringValue() const;
  // The object held, or the object a specifier names.
  Object object() const;
  // One line for logs.
  std::string describe() const;
};

// The application's own path; every other object's path lies below it.
inline constexpr std::string_view kApplicationPath = "/kivo/tarnwick/standard";

// How a script names an object: a property of its container, an item of a
// list by position or by unique identifier. A null container is the
// application.
struct ObjectSpecifier {
  enum class Kind { kProperty, kIndex, kUniqueID };
  Kind kind = Kind::kProperty;
  Specifier container;
  std::string key;
  int64_t index = 0;
  std::string uniqueID;

  static Specifier property(Specifier container, std::string key);
  static Specifier indexed(Specifier container, std::string key, int64_t index);
  static Specifier unique(Specifier container, std::string key, std::string uniqueID);

  // The container's path + "/" + key, then "/" + index or "/id_" + the
  // identifier; characters outside [A-Za-z0-9] become "_" and two hex
  // digits.
  std::string path() const;
  static std::string pathOf(const Specifier& specifier);
  // objectsByEvaluatingSpecifier:  the object that holds this path.
  std::shared_ptr<ScriptingObject> evaluate() const;
  static std::shared_ptr<ScriptingObject> evaluate(const std::string& path);
  // The object at the application's own path (kApplicationPath).
  static void setApplication(const std::shared_ptr<ScriptingObject>& application);
  // The names of the nodes right below a path that lead to objects.
  static std::vector<std::string> childNames(const std::string& path);
};

std::string escapePathComponent(std::string_view text);

// Observation: observers of a key hear of each announced change, with the
// old value when they ask for it.
struct Change {
  Value old;
};
class Observable;
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void observeValueForKeyPath(const std::string& keyPath, Observable& object, const Change& change,
                                      const void* context) = 0;
};

class Observable {
 public:
  virtual ~Observable() = default;
  // One registration per call; the same observer may register twice.
  void addObserver(Observer* observer, const std::string& keyPath, bool old, const void* context);
  // Removes one registration of the observer for the key path (and the
  // context, when given).
  void removeObserver(Observer* observer, const std::string& keyPath, const void* context = nullptr);
  void willChangeValueForKey(const std::string& key);
  void didChangeValueForKey(const std::string& key);

 protected:
  // The value observers get as the old one.
  virtual Value observedValueForKey(const std::string& key) = 0;

 private:
  struct Registration {
    Observer* observer;
    std::string keyPath;
    bool old;
    const void* context;
  };
  std::vector<Registration> observers_;
  std::map<std::string, std::vector<Value>> pendingOld_;
};

// The scripting command being executed: the receiver's scripting class
// name, the command's name, its arguments by key, and the error number and
// text answered to the script.
class ScriptCommand {
 public:
  std::string receiverClassName;
  std::string commandName;
  std::map<std::string, Value> evaluatedArguments;
  Specifier receiversSpecifier;
  int64_t scriptErrorNumber = 0;
  std::string scriptErrorString;

  void setScriptError(int64_t number, std::string text) {
    scriptErrorNumber = number;
    scriptErrorString = std::move(text);
  }

  // currentCommand:  the innermost command running; null outside one.
  static ScriptCommand* currentCommand();
  // Makes a command the current one while it lives.
  class Scope {
   public:
    explicit Scope(ScriptCommand& command);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ScriptCommand* previous_;
  };
};

// Script error numbers of the scripting support.
inline constexpr int64_t kKeySpecifierEvaluationScriptError = 3;
inline constexpr int64_t kInternalScriptError = 8;
inline constexpr int64_t kOperationNotSupportedForKeyScriptError = 9;
// A value that cannot be read as the type a property or parameter takes.
inline constexpr int64_t kCoercionScriptError = -1700;

// A run-time class: its name, its base, how its instances are made and the
// command entries it adds (a command's selector to the call that handles
// it).
struct RuntimeClass;
using ClassRef = std::shared_ptr<const RuntimeClass>;
using CommandMethod = std::function<Value(ScriptingObject& receiver, ScriptCommand& command)>;
using Maker = std::function<std::shared_ptr<ScriptingObject>(ClassRef cls)>;

struct RuntimeClass {
  std::string name;
  ClassRef base;
  Maker make;  // none: the base's
  std::map<std::string, CommandMethod> methods;

  // The entry for a selector, from this class or a base.
  const CommandMethod* method(const std::string& selector) const;
  bool isKindOf(const std::string& className) const;
};

// The process's run-time classes: the scripting classes built into the
// program, and those launch creates.
class RuntimeClasses {
 public:
  // objc_allocateClassPair:  a new class of the name and base; none when
  // the name is taken.
  static std::shared_ptr<RuntimeClass> allocateClassPair(ClassRef base, const std::string& name);
  // class_addMethod:  false when the class has an entry for the selector.
  static bool addMethod(RuntimeClass& cls, const std::string& selector, CommandMethod method);
  static void registerClassPair(std::shared_ptr<RuntimeClass> cls);
  // NSClassFromString:  a registered class; none otherwise.
  static ClassRef classFromString(const std::string& name);
  // A new instance of a registered class (its own or its nearest base's
  // maker); none without one.
  static std::shared_ptr<ScriptingObject> createInstance(const ClassRef& cls);
  // A class of the program, registered at once (name, base, maker).
  static std::shared_ptr<RuntimeClass> builtIn(const std::string& name, ClassRef base, Maker make);
  // Forgets every class launch created (the built-in ones stay), so that a
  // test can launch from another definition.
  static void resetCreatedClasses();
};

// A scriptable object: an instance of a run-time class, with the
// specifier scripts name it by, values read and written by key, and
// observers of its keys.
class ScriptingObject : public Observable, public Observer, public std::enable_shared_from_this<ScriptingObject> {
 public:
  explicit ScriptingObject(ClassRef cls);
  ~ScriptingObject() override;
  ScriptingObject(const ScriptingObject&) = delete;
  ScriptingObject& operator=(const ScriptingObject&) = delete;

  const RuntimeClass& runtimeClass() const { return *cls_; }
  const ClassRef& classRef() const { return cls_; }
  const std::string& runtimeClassName() const { return cls_->name; }

  const Specifier& objectSpecifier() const { return specifier_; }
  // Announced as a change of "objectSpecifier"; the object becomes
  // reachable by its new path.
  void setObjectSpecifier(Specifier specifier);

  // The platform's standard key look-up and writing: an unknown key is the
  // current command's error (number 3).
  virtual Value valueForKey(const std::string& key);
  virtual void setValueForKey(Value value, const std::string& key);
  void observeValueForKeyPath(const std::string&, Observable&, const Change&, const void*) override {}

 protected:
  Value observedValueForKey(const std::string& key) override;
  static void unknownKey(const std::string& key);

 private:
  ClassRef cls_;
  Specifier specifier_;
  std::string registeredPath_;
};

}  // namespace app::scripting
