// The scripting interface's value objects (KIVOQKScriptDynamic): instances
// of the classes launch creates from the scripting definition, which keep
// their properties by key, convert values between the daemon's form (the
// value trees of the schedule API), the scripting form and the bus's form
// by scripting type, and name the value objects they hold so that scripts
// can reach them.
//
//   auto event = KIVOQKScriptDynamic::instanceOfClass("KIVOQKScriptDynamicEvent", raw);
//   event->valueForKey("name");      // converted on first read, then kept
//   event->deflate();                // back to the daemon's form, by property name
//
// Received values stay in the daemon's form until a script reads them: a
// large reply costs only the properties read. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/scripting/sdef.h"
#include "app/scripting/support.h"
#include "base/reflect/reflect.h"

namespace app::scripting {

class KIVOQKScriptConnection;

// Whatever can hand out the scripting connection (the connection object).
class KIVOQKScriptConnectionProtocol {
 public:
  virtual ~KIVOQKScriptConnectionProtocol() = default;
  virtual std::shared_ptr<KIVOQKScriptConnection> connection() = 0;
};

// The common base that finds the scripting connection.
class KIVOQKScriptClass : public ScriptingObject {
 public:
  using ScriptingObject::ScriptingObject;
  // connectionFromContainer:  the first connection found walking up the
  // object's specifier and its containers.
  std::shared_ptr<KIVOQKScriptConnection> connectionFromContainer();
};

// A value in the bus's form (the Apple event form): a boolean, a 32-bit
// integer, a real, a text, a date, an object path or a list.
struct ObjectPath {
  std::string path;
  friend bool operator==(const ObjectPath&, const ObjectPath&) = default;
};
struct Descriptor {
  std::variant<bool, int32_t, double, std::string, base::Time, ObjectPath, std::vector<Descriptor>> v;
};

class KIVOQKScriptDynamic : public KIVOQKScriptClass {
 public:
  // init:  observes its own specifier and every dynamic key (with old
  // values); its valid keys are those its class declares.
  explicit KIVOQKScriptDynamic(ClassRef cls);
  ~KIVOQKScriptDynamic() override;

  // The run-time class every value object derives from.
  static ClassRef builtInClass();

  // +keysForDynamicProperties:  the keys whose type ends with a run-time
  // class of the definition (a value object or a list of them).
  static std::vector<std::string> keysForDynamicProperties(const std::string& className);

  Value valueForKey(const std::string& key) override;
  // valueAtIndex:inPropertyWithKey:  the item of a list; nothing outside it.
  Value valueAtIndex(int64_t index, const std::string& key);
  void setValueForKey(Value value, const std::string& key) override;
  Value postponedValueForKey(const std::string& key);
  // Stores a converted value without announcing it, then names the value
  // objects it holds.
  void storeInflatedValue(Value value, const std::string& key);
  void removeValueForPropertyKey(const std::string& key);
  void inflatePostponedValues();
  // setScriptingProperties:  declared keys are kept in the daemon's form
  // until read; undeclared ones go to the standard key writing.
  void setScriptingProperties(const local::Dictionary& properties);

  // instanceOfClass:withRawProperties:  a value object of the class (or of
  // the subclass the properties describe); none for an unknown class.
  static std::shared_ptr<KIVOQKScriptDynamic> instanceOfClass(const std::string& className,
                                                              const local::Dictionary& raw);
  // The value of the class's unique property; nothing without one.
  Value instanceUniqueID();
  void updateObjectSpecifiersForProperty(const std::string& key);

  // The value read as the type takes it, in the scripting form, numbers
  // one way for every type: a boolean from a boolean, from "true", "yes",
  // "false", "no" or the empty text, or from 0 or 1 (a number or its text;
  // any other number is none); an integer from an integer, an integral
  // real or a text of decimal digits, within 32 bits (a boolean and a
  // fractional real are none); a real from a number or its text; a text
  // from a text or a number, a date from itself
  // or its RFC 3339 text, an enumerator (its code) from its name or a code
  // the enumeration has, an object from itself, its specifier or its path,
  // a record from a record, a list item by item (a single value as a list
  // of one); none when it cannot be read so, and for no value. An empty
  // type takes the value as it is.
  static std::optional<Value> read(const Value& value, const ScriptingType& type);
  // The type as scripts name it: "boolean", "text", "list of event".
  static std::string typeName(const ScriptingType& type);
  // The refusal of a value that does not read as the type that a property
  // or parameter (what) of that name takes.
  static std::string unreadableMessage(const Value& value, const ScriptingType& type, std::string_view what,
                                       std::string_view name);

  // Conversions by scripting type; deflate gives nothing for a value that
  // does not read as the type.
  static Value inflate(const base::reflect::Any& value, const ScriptingType& type);
  static Value inflate(const base::reflect::Any& value, Element describingElement);
  static base::reflect::Any deflate(const Value& value, const ScriptingType& type);
  static base::reflect::Any deflate(const Value& value, Element describingElement);
  // The object's own daemon form: constants, then each property with a
  // value under its name.
  local::Dictionary deflate();

  static bool canCreateAppleEventDescriptorOfType(const ScriptingType& type);
  static std::optional<Descriptor> appleEventDescriptorFor(const Value& value, const ScriptingType& type);

  // copyWithZone:  a new value object from this one's daemon form, its
  // values converted at once.
  std::shared_ptr<KIVOQKScriptDynamic> copy();

  // Hooks for subclasses: a value about to be returned, a value written.
  virtual Value willReturnProperty(Value value, const std::string& key);
  virtual void didSetPropertyForKey(const std::string& key);

  void observeValueForKeyPath(const std::string& keyPath, Observable& object, const Change& change,
                              const void* context) override;

  const std::map<std::string, Value>& properties() const { return properties_; }
  const std::vector<std::string>& validProperties() const { return validProperties_; }
  const local::Dictionary& postponedProperties() const { return postponedProperties_; }

 protected:
  Value observedValueForKey(const std::string& key) override;
  bool isValidProperty(const std::string& key) const;
  // The standard key handling, past the declared keys.
  Value standardValueForKey(const std::string& key);

 private:
  std::map<std::string, Value> properties_;
  std::vector<std::string> validProperties_;
  local::Dictionary postponedProperties_;
  std::vector<std::string> dynamicKeys_;
};

}  // namespace app::scripting
