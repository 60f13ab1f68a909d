#include "app/scripting/dynamic.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.h"
#include "base/log.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "local/extensions.h"

namespace app::scripting {

namespace {

using base::reflect::Any;
using base::reflect::Kind;

constexpr std::string_view kDynamicPrefix = "KIVOQKScriptDynamic";

// A number of the daemon's form read as the scripting form's number.
std::optional<Value> numberOf(const Any& value) {
  if (!value.HasValue()) return std::nullopt;
  base::reflect::Ref r = value.GetRef();
  Kind k = r.GetKind();
  if (k == Kind::kBool) return Value(r.Bool());
  if (base::reflect::IsInt(k)) return Value(r.Int());
  if (base::reflect::IsUint(k)) return Value(static_cast<int64_t>(r.Uint()));
  if (base::reflect::IsFloat(k)) return Value(r.Float());
  return std::nullopt;
}

// The kind of a daemon value, for log lines.
std::string kindOf(const Any& value) {
  if (!value.HasValue()) return "null";
  if (value.As<std::string>()) return "string";
  if (value.As<local::Dictionary>()) return "dictionary";
  if (value.As<local::Array>()) return "array";
  if (value.As<base::Time>()) return "date";
  if (numberOf(value)) return "number";
  return std::string(value.GetType()->name);
}

std::string joined(const ScriptingType& type) {
  std::string out;
  for (size_t i = 0; i < type.size(); ++i) out += (i ? "." : "") + type[i];
  return out;
}

ScriptingType restOf(const ScriptingType& type) { return ScriptingType(type.begin() + 1, type.end()); }

const std::string& argument(const ScriptingType& type) {
  static const std::string none;
  return type.size() > 1 ? type[1] : none;
}

int64_t asInt32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

bool startsWithDynamic(const std::string& name) { return name.starts_with(kDynamicPrefix); }

// What a script gives reads as a number one way for every type: a number
// as itself, a text as the number it spells (spaces around it ignored); a
// boolean is no number.
std::optional<double> realOf(const Value& value) {
  if (auto* i = value.as<int64_t>()) return static_cast<double>(*i);
  if (auto* d = value.as<double>()) return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
  if (auto* s = value.as<std::string>()) {
    std::string_view text = base::TrimSpaceASCII(*s);
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.back())) || text.back() == '.')) return std::nullopt;
    if (auto d = base::ParseFloat(text, 64); d && std::isfinite(*d)) return *d;
  }
  return std::nullopt;
}

// An integer within 32 bits: an integer, an integral real, or a text of
// decimal digits (a sign first at most). A fractional real, a boolean and
// any other text read as none, as does a number outside the range.
std::optional<int64_t> int32Of(const Value& value) {
  std::optional<int64_t> number;
  if (auto* i = value.as<int64_t>()) {
    number = *i;
  } else if (auto* d = value.as<double>()) {
    if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 4e9) number = static_cast<int64_t>(*d);
  } else if (auto* s = value.as<std::string>()) {
    std::string_view text = base::TrimSpaceASCII(*s);
    std::string_view digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? text.substr(1) : text;
    if (!digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
      if (auto n = base::ParseInt(text, 10, 64)) number = *n;
  }
  if (!number || *number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return number;
}

// A boolean: itself; "true" and "yes" true, "false", "no" and the empty
// text false (any case, spaces around it ignored); a number, given as a
// number or as its text, false for 0 and true for 1. Any other number is
// none: 2 or 0.5 is no more true than false.
std::optional<bool> booleanOf(const Value& value) {
  if (auto* b = value.as<bool>()) return *b;
  if (auto* s = value.as<std::string>()) {
    std::string text = base::ToLowerASCII(base::TrimSpaceASCII(*s));
    if (text.empty() || text == "false" || text == "no") return false;
    if (text == "true" || text == "yes") return true;
  }
  if (auto d = realOf(value)) {
    if (*d == 0) return false;
    if (*d == 1) return true;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<KIVOQKScriptConnection> KIVOQKScriptClass::connectionFromContainer() {
  for (Specifier specifier = objectSpecifier(); specifier; specifier = specifier->container) {
    std::shared_ptr<ScriptingObject> object = specifier->evaluate();
    if (auto* holder = dynamic_cast<KIVOQKScriptConnectionProtocol*>(object.get()))
      if (auto connection = holder->connection()) return connection;
  }
  return nullptr;
}

ClassRef KIVOQKScriptDynamic::builtInClass() {
  static ClassRef cls = RuntimeClasses::builtIn(std::string(kDynamicPrefix), nullptr, [](ClassRef c) {
    return std::static_pointer_cast<ScriptingObject>(std::make_shared<KIVOQKScriptDynamic>(std::move(c)));
  });
  return cls;
}

KIVOQKScriptDynamic::KIVOQKScriptDynamic(ClassRef cls) : KIVOQKScriptClass(std::move(cls)) {
  addObserver(this, "objectSpecifier", false, this);
  dynamicKeys_ = keysForDynamicProperties(runtimeClassName());
  for (const std::string& key : dynamicKeys_) addObserver(this, key, true, this);
  if (KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF())
    if (const PropertyDescriptions* descriptions = sdef->propertyDescriptionsForClass(runtimeClassName()))
      for (const auto& [key, description] : *descriptions) validProperties_.push_back(key);
}

KIVOQKScriptDynamic::~KIVOQKScriptDynamic() {
  removeObserver(this, "objectSpecifier", this);
  for (const std::string& key : dynamicKeys_) removeObserver(this, key, this);
}

std::vector<std::string> KIVOQKScriptDynamic::keysForDynamicProperties(const std::string& className) {
  std::vector<std::string> keys;
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  if (sdef == nullptr) return keys;
  const PropertyDescriptions* descriptions = sdef->propertyDescriptionsForClass(className);
  if (descriptions == nullptr) return keys;
  for (const auto& [key, description] : *descriptions)
    if (!description.type.empty() && startsWithDynamic(description.type.back())) keys.push_back(key);
  return keys;
}

bool KIVOQKScriptDynamic::isValidProperty(const std::string& key) const {
  return std::ranges::find(validProperties_, key) != validProperties_.end();
}

Value KIVOQKScriptDynamic::observedValueForKey(const std::string& key) {
  if (key == "objectSpecifier") return objectSpecifier();
  auto found = properties_.find(key);
  return found == properties_.end() ? Value() : found->second;
}

Value KIVOQKScriptDynamic::standardValueForKey(const std::string& key) {
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  if (sdef != nullptr) {
    auto constants = sdef->constantPropertiesForClass(runtimeClassName());
    if (constants && constants->contains(key)) return {};
  }
  return ScriptingObject::valueForKey(key);
}

Value KIVOQKScriptDynamic::valueForKey(const std::string& key) {
  Value value;
  if (isValidProperty(key)) {
    auto found = properties_.find(key);
    if (found != properties_.end()) {
      value = found->second;
    } else {
      value = postponedValueForKey(key);
      if (!value.isNil()) storeInflatedValue(value, key);
    }
  } else {
    value = standardValueForKey(key);
  }
  return willReturnProperty(std::move(value), key);
}

Value KIVOQKScriptDynamic::valueAtIndex(int64_t index, const std::string& key) {
  Value value = valueForKey(key);
  if (const List* list = value.as<List>()) {
    if (index >= 0 && static_cast<size_t>(index) < list->size()) return (*list)[index];
    return {};
  }
  return {};
}

void KIVOQKScriptDynamic::setValueForKey(Value value, const std::string& key) {
  if (!isValidProperty(key)) return ScriptingObject::setValueForKey(std::move(value), key);
  willChangeValueForKey(key);
  if (value.isNil())
    properties_.erase(key);
  else
    properties_[key] = std::move(value);
  didChangeValueForKey(key);
  didSetPropertyForKey(key);
}

Value KIVOQKScriptDynamic::postponedValueForKey(const std::string& key) {
  if (!isValidProperty(key)) return {};
  auto postponed = postponedProperties_.find(key);
  if (postponed == postponedProperties_.end()) return {};
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  const PropertyDescription* description = sdef ? sdef->descriptionOfProperty(key, runtimeClassName()) : nullptr;
  if (description == nullptr) return {};
  return inflate(postponed->second, description->type);
}

void KIVOQKScriptDynamic::storeInflatedValue(Value value, const std::string& key) {
  if (value.isNil())
    properties_.erase(key);
  else
    properties_[key] = std::move(value);
  updateObjectSpecifiersForProperty(key);
}

void KIVOQKScriptDynamic::removeValueForPropertyKey(const std::string& key) { properties_.erase(key); }

void KIVOQKScriptDynamic::inflatePostponedValues() {
  for (const auto& [key, raw] : local::Dictionary(postponedProperties_)) {
    Value value = postponedValueForKey(key);
    if (!value.isNil()) storeInflatedValue(std::move(value), key);
  }
}

void KIVOQKScriptDynamic::setScriptingProperties(const local::Dictionary& properties) {
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  local::Dictionary postponed;
  std::vector<std::string> undeclared;
  for (const auto& [key, value] : properties) {
    const PropertyDescription* description = sdef ? sdef->descriptionOfProperty(key, runtimeClassName()) : nullptr;
    if (description == nullptr) {
      undeclared.push_back(key);
    } else if (value.HasValue()) {
      postponed[description->kvo()] = value;
    }
  }
  postponedProperties_ = std::move(postponed);
  for (const std::string& key : undeclared) {
    const Any& value = properties.at(key);
    Value plain;
    if (auto number = numberOf(value)) plain = *number;
    else if (auto* text = value.As<std::string>()) plain = *text;
    else if (auto* record = value.As<local::Dictionary>()) plain = *record;
    ScriptingObject::setValueForKey(std::move(plain), key);
  }
}

std::shared_ptr<KIVOQKScriptDynamic> KIVOQKScriptDynamic::instanceOfClass(const std::string& className,
                                                                          const local::Dictionary& raw) {
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  if (sdef == nullptr) {
    base::LogPrintf("Unable to create unknown class: %s", className);
    return nullptr;
  }
  local::Dictionary properties = sdef->kvoPropertiesFromRawProperties(raw, className);
  std::string answer = sdef->classForProperties(properties, className);
  if (answer != className) properties = sdef->kvoPropertiesFromRawProperties(raw, answer);
  ClassRef cls = RuntimeClasses::classFromString(answer);
  auto instance = cls ? std::dynamic_pointer_cast<KIVOQKScriptDynamic>(RuntimeClasses::createInstance(cls)) : nullptr;
  if (instance == nullptr) {
    base::LogPrintf("Unable to create unknown class: %s", className);
    return nullptr;
  }
  instance->setScriptingProperties(properties);
  return instance;
}

Value KIVOQKScriptDynamic::instanceUniqueID() {
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  if (sdef == nullptr) return {};
  std::optional<std::string> unique = sdef->uniquePropertyForClass(runtimeClassName());
  if (!unique) return {};
  return valueForKey(*unique);
}

void KIVOQKScriptDynamic::updateObjectSpecifiersForProperty(const std::string& key) {
  auto found = properties_.find(key);
  if (found == properties_.end()) return;
  const Specifier& parent = objectSpecifier();
  if (const List* list = found->second.as<List>()) {
    for (size_t i = 0; i < list->size(); ++i) {
      const Value::Object* held = (*list)[i].as<Value::Object>();
      auto item = held ? std::dynamic_pointer_cast<KIVOQKScriptDynamic>(*held) : nullptr;
      if (!item) continue;
      if (!parent) {
        item->setObjectSpecifier(nullptr);
        continue;
      }
      std::optional<std::string> unique = item->instanceUniqueID().stringValue();
      item->setObjectSpecifier(unique ? ObjectSpecifier::unique(parent, key, *unique)
                                      : ObjectSpecifier::indexed(parent, key, static_cast<int64_t>(i)));
    }
  } else if (const Value::Object* object = found->second.as<Value::Object>()) {
    if (auto item = std::dynamic_pointer_cast<KIVOQKScriptDynamic>(*object))
      item->setObjectSpecifier(parent ? ObjectSpecifier::property(parent, key) : nullptr);
  }
}

void KIVOQKScriptDynamic::observeValueForKeyPath(const std::string& keyPath, Observable& object,
                                                 const Change& change, const void* context) {
  if (&object != this || context != this) return ScriptingObject::observeValueForKeyPath(keyPath, object, change, context);
  if (keyPath == "objectSpecifier") {
    for (const std::string& key : dynamicKeys_) updateObjectSpecifiersForProperty(key);
    return;
  }
  // A value object that leaves its parent is no longer reachable.
  auto orphan = [](const Value& v) {
    if (auto* o = v.as<Value::Object>())
      if (auto item = std::dynamic_pointer_cast<KIVOQKScriptDynamic>(*o)) item->setObjectSpecifier(nullptr);
  };
  if (const List* list = change.old.as<List>())
    std::ranges::for_each(*list, orphan);
  else
    orphan(change.old);
  updateObjectSpecifiersForProperty(keyPath);
}

Value KIVOQKScriptDynamic::willReturnProperty(Value value, const std::string&) { return value; }

void KIVOQKScriptDynamic::didSetPropertyForKey(const std::string&) {}

Value KIVOQKScriptDynamic::inflate(const Any& value, const ScriptingType& type) {
  if (type.empty()) return {};
  const std::string& kind = type.front();
  if (kind == "boolean") {
    if (auto n = numberOf(value)) return *n->boolValue();
    return {};
  }
  if (kind == "integer") {
    if (auto n = numberOf(value))
      if (auto i = n->integerValue()) return asInt32(*i);
    return {};
  }
  if (kind == "real") {
    if (auto n = numberOf(value)) return *n->doubleValue();
    return {};
  }
  if (kind == "string") {
    if (auto* text = value.As<std::string>()) return *text;
    return {};
  }
  if (kind == "enumeration") {
    if (auto n = numberOf(value)) return *n;
    if (auto* text = value.As<std::string>()) {
      KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
      return static_cast<int64_t>(sdef ? sdef->osTypeForValue(*text, argument(type)) : 0);
    }
    return {};
  }
  if (kind == "date") {
    if (!value.HasValue()) return {};
    if (auto* date = value.As<base::Time>()) return *date;
    if (auto* text = value.As<std::string>()) {
      if (auto date = local::dateFromRFC3339(*text)) return *date;
      base::LogPrintf("unsupported date property format: %s", *text);
      return {};
    }
    base::LogPrintf("unsupported date property type: %s", kindOf(value));
    return {};
  }
  if (kind == "dictionary") {
    if (auto* record = value.As<local::Dictionary>()) return *record;
    return {};
  }
  if (kind == "array") {
    List list;
    const local::Array* items = value.As<local::Array>();
    if (items == nullptr) {
      if (value.HasValue()) base::LogPrintf("unexpected type for %s: %s", joined(type), kindOf(value));
      return list;
    }
    ScriptingType itemType = restOf(type);
    for (const Any& item : *items) {
      Value converted = inflate(item, itemType);
      if (!converted.isNil()) list.push_back(std::move(converted));
    }
    return list;
  }
  if (kind == "class") {
    const local::Dictionary* raw = value.As<local::Dictionary>();
    if (raw == nullptr) return {};
    if (auto object = instanceOfClass(argument(type), *raw)) return Value::Object(std::move(object));
    return {};
  }
  return {};
}

Value KIVOQKScriptDynamic::inflate(const Any& value, Element describingElement) {
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  if (sdef == nullptr) return {};
  auto type = sdef->typeWithDescribingElement(describingElement);
  return type ? inflate(value, *type) : Value();
}

std::optional<Value> KIVOQKScriptDynamic::read(const Value& given, const ScriptingType& type) {
  if (type.empty()) return given;
  if (given.isNil()) return std::nullopt;
  // A specifier stands for the object it names.
  Value value = given.as<Specifier>() ? Value(given.object()) : given;
  const std::string& kind = type.front();
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  if (kind == "boolean") {
    if (auto b = booleanOf(value)) return Value(*b);
    return std::nullopt;
  }
  if (kind == "integer") {
    if (auto i = int32Of(value)) return Value(*i);
    return std::nullopt;
  }
  if (kind == "real") {
    if (auto d = realOf(value)) return Value(*d);
    return std::nullopt;
  }
  if (kind == "string") {
    if (value.as<std::string>() || value.as<int64_t>() || value.as<double>()) return Value(*value.stringValue());
    return std::nullopt;
  }
  if (kind == "enumeration") {
    // An enumerator's code: the one its name has, or a code the
    // enumeration has.
    int64_t code = 0;
    if (auto* text = value.as<std::string>()) {
      code = sdef ? sdef->osTypeForValue(*text, argument(type)) : 0;
    } else if (auto number = value.as<std::string>() ? std::nullopt : int32Of(value)) {
      if (sdef && sdef->stringValueForNumber(*number, argument(type))) code = *number;
    }
    if (code == 0) return std::nullopt;
    return Value(code);
  }
  if (kind == "date") {
    if (auto* date = value.as<base::Time>()) return *date;
    if (auto* text = value.as<std::string>())
      if (auto date = local::dateFromRFC3339(*text)) return Value(*date);
    return std::nullopt;
  }
  if (kind == "dictionary") {
    if (value.as<local::Dictionary>()) return value;
    return std::nullopt;
  }
  if (kind == "class") {
    Value::Object object = value.as<std::string>() ? ObjectSpecifier::evaluate(*value.as<std::string>()) : value.object();
    if (object == nullptr) return std::nullopt;
    return Value(std::move(object));
  }
  if (kind == "array") {
    // A single value is a list of one.
    const List one{value};
    const List* items = value.as<List>() ? value.as<List>() : &one;
    List read;
    for (const Value& item : *items) {
      std::optional<Value> converted = KIVOQKScriptDynamic::read(item, restOf(type));
      if (!converted) return std::nullopt;
      read.push_back(std::move(*converted));
    }
    return Value(std::move(read));
  }
  return value;
}

std::string KIVOQKScriptDynamic::typeName(const ScriptingType& type) {
  if (type.empty()) return "any";
  const std::string& kind = type.front();
  if (kind == "string") return "text";
  if (kind == "dictionary") return "record";
  if (kind == "enumeration") return argument(type);
  if (kind == "array") return "list of " + typeName(restOf(type));
  if (kind == "class") {
    KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
    if (auto name = sdef ? sdef->attribute("name", "//class/cocoa[@class='" + argument(type) + "']/..", nullptr)
                         : std::nullopt)
      return *name;
    return argument(type);
  }
  return kind;
}

std::string KIVOQKScriptDynamic::unreadableMessage(const Value& value, const ScriptingType& type, std::string_view what,
                                                   std::string_view name) {
  std::string shown = value.isNil() ? "no value" : value.as<std::string>() ? "'" + value.describe() + "'" : value.describe();
  return base::Sprintf("Can't make %s into the type %s that the %s '%s' takes.", shown, typeName(type), what, name);
}

Any KIVOQKScriptDynamic::deflate(const Value& given, const ScriptingType& type) {
  if (type.empty()) return {};
  // Read as the type reads it first, so that what a value converts to is
  // what it reads as, and what does not read converts to nothing.
  std::optional<Value> read = KIVOQKScriptDynamic::read(given, type);
  if (!read) return {};
  const Value& value = *read;
  const std::string& kind = type.front();
  if (kind == "boolean") return *value.as<bool>();
  if (kind == "integer") return asInt32(*value.as<int64_t>());
  if (kind == "real") return *value.as<double>();
  if (kind == "string") return *value.as<std::string>();
  if (kind == "enumeration") {
    KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
    if (auto name = sdef ? sdef->stringValueForNumber(*value.as<int64_t>(), argument(type)) : std::nullopt)
      return *name;
    return {};
  }
  if (kind == "date") return *value.as<base::Time>();
  if (kind == "dictionary") return *value.as<local::Dictionary>();
  if (kind == "array") {
    ScriptingType itemType = restOf(type);
    local::Array items;
    for (const Value& item : *value.as<List>()) {
      Any converted = deflate(item, itemType);
      if (!converted.HasValue()) return {};
      items.push_back(std::move(converted));
    }
    return items;
  }
  if (kind == "class") {
    if (auto object = std::dynamic_pointer_cast<KIVOQKScriptDynamic>(value.object())) return object->deflate();
    return {};
  }
  return {};
}

Any KIVOQKScriptDynamic::deflate(const Value& value, Element describingElement) {
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  if (sdef == nullptr) return {};
  auto type = sdef->typeWithDescribingElement(describingElement);
  return type ? deflate(value, *type) : Any();
}

local::Dictionary KIVOQKScriptDynamic::deflate() {
  local::Dictionary out;
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  if (sdef == nullptr) return out;
  if (auto constants = sdef->constantPropertiesForClass(runtimeClassName()))
    for (const auto& [name, value] : *constants) out[name] = value;
  const PropertyDescriptions* descriptions = sdef->propertyDescriptionsForClass(runtimeClassName());
  if (descriptions == nullptr) return out;
  for (const auto& [key, description] : *descriptions) {
    Value value = valueForKey(key);
    const std::string* name = description.get("name");
    if (value.isNil() || name == nullptr) continue;
    Any converted = deflate(value, description.type);
    if (converted.HasValue()) out[*name] = std::move(converted);
  }
  return out;
}

bool KIVOQKScriptDynamic::canCreateAppleEventDescriptorOfType(const ScriptingType& type) {
  return std::ranges::none_of(type, [](const std::string& t) { return t == "enumeration" || t == "dictionary"; });
}

std::optional<Descriptor> KIVOQKScriptDynamic::appleEventDescriptorFor(const Value& value, const ScriptingType& type) {
  const std::string kind = type.empty() ? std::string() : type.front();
  if (kind == "boolean") {
    if (auto b = value.boolValue()) return Descriptor{*b};
  } else if (kind == "integer") {
    if (auto i = value.integerValue()) return Descriptor{static_cast<int32_t>(asInt32(*i))};
  } else if (kind == "real") {
    if (auto d = value.doubleValue()) return Descriptor{*d};
  } else if (kind == "string") {
    if (auto text = value.stringValue()) return Descriptor{*text};
    return std::nullopt;
  } else if (kind == "date") {
    if (auto* date = value.as<base::Time>()) return Descriptor{*date};
  } else if (kind == "class") {
    auto object = std::dynamic_pointer_cast<KIVOQKScriptDynamic>(value.object());
    if (object && object->objectSpecifier()) return Descriptor{ObjectPath{object->objectSpecifier()->path()}};
    return std::nullopt;
  } else if (kind == "array") {
    if (const List* list = value.as<List>()) {
      std::vector<Descriptor> items;
      ScriptingType itemType = restOf(type);
      for (const Value& item : *list)
        if (auto d = appleEventDescriptorFor(item, itemType)) items.push_back(std::move(*d));
      return Descriptor{std::move(items)};
    }
  }
  base::LogPrintf("[%s] Unsupported type: %s", "appleEventDescriptorFor:ofType:", joined(type));
  return std::nullopt;
}

std::shared_ptr<KIVOQKScriptDynamic> KIVOQKScriptDynamic::copy() {
  Value copied = inflate(Any(deflate()), ScriptingType{"class", runtimeClassName()});
  auto object = std::dynamic_pointer_cast<KIVOQKScriptDynamic>(copied.object());
  if (object) object->inflatePostponedValues();
  return object;
}

}  // namespace app::scripting
