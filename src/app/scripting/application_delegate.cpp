#include "app/scripting/application_delegate.h"

#include <set>

#include "base/format.h"
#include "base/log.h"

namespace app::scripting {

namespace {

KIVOQKScriptClassWorkshop*& shared() {
  static KIVOQKScriptClassWorkshop* workshop = nullptr;
  return workshop;
}

std::string describe(const base::Error& error) { return error.Message(); }

// The command entry of the object classes: the command goes to the one
// handler, whatever its selector.
Value requestDynamic(ScriptingObject& receiver, ScriptCommand& command) {
  auto* object = dynamic_cast<KIVOQKScriptObject*>(&receiver);
  return object != nullptr ? object->handleCommand(command) : Value();
}

}  // namespace

ClassRef KIVOQKScriptClassConnection::builtInClass() {
  static ClassRef cls = [] {
    auto c = RuntimeClasses::builtIn("KIVOQKScriptClassConnection", nullptr, nullptr);
    RuntimeClasses::addMethod(*c, "handleAuthenticateCommand:",
                              [](ScriptingObject& receiver, ScriptCommand& command) {
                                auto* self = dynamic_cast<KIVOQKScriptClassConnection*>(&receiver);
                                return self ? self->handleAuthenticateCommand(command) : Value();
                              });
    return ClassRef(c);
  }();
  return cls;
}

KIVOQKScriptClassConnection::KIVOQKScriptClassConnection(ClassRef cls)
    : ScriptingObject(std::move(cls)), connection_(KIVOQKScriptConnection::create()) {}

std::shared_ptr<KIVOQKScriptClassConnection> KIVOQKScriptClassConnection::create(Specifier specifier) {
  auto object = std::make_shared<KIVOQKScriptClassConnection>(builtInClass());
  object->setObjectSpecifier(std::move(specifier));
  object->populateProperties();
  return object;
}

void KIVOQKScriptClassConnection::populateProperties() {
  dynamicProperties_.clear();
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  if (sdef == nullptr) return;
  std::string query = "//cocoa[@class='" + runtimeClassName() + "']/../property/cocoa[@key]";
  auto properties = sdef->elementsForXPath(query);
  if (!properties) {
    base::LogPrintf("SDEF XPath '%s' error: %s", query, describe(properties.error()));
    return;
  }
  for (Element cocoa : *properties) {
    std::string key = cocoa.attribute("key").value();
    std::string type = cocoa.parent().attribute("type").value();
    query = "//class[@name='" + type + "']/cocoa[@class]";
    auto classes = sdef->elementsForXPath(query);
    if (!classes) {
      base::LogPrintf("SDEF XPath '%s' error: %s", query, describe(classes.error()));
      return;
    }
    if (classes->size() != 1) continue;
    ClassRef cls = RuntimeClasses::classFromString(classes->front().attribute("class").value());
    if (!cls) continue;
    if (auto object = KIVOQKScriptObject::create(cls, ObjectSpecifier::property(objectSpecifier(), key)))
      dynamicProperties_[key] = std::move(object);
  }
}

Value KIVOQKScriptClassConnection::valueForKey(const std::string& key) {
  if (auto found = dynamicProperties_.find(key); found != dynamicProperties_.end())
    return Value::Object(found->second);
  if (key == "name") return name_;
  if (key == "authenticated") return authenticated();
  return ScriptingObject::valueForKey(key);
}

Value KIVOQKScriptClassConnection::handleAuthenticateCommand(ScriptCommand&) { return true; }

ClassRef KIVOQKScriptClassWorkshop::builtInClass() {
  static ClassRef cls = [] {
    auto c = RuntimeClasses::builtIn("KIVOQKScriptClassWorkshop", nullptr, nullptr);
    RuntimeClasses::addMethod(*c, "handleEmptyCommand:",
                              [](ScriptingObject& receiver, ScriptCommand& command) {
                                auto* self = dynamic_cast<KIVOQKScriptClassWorkshop*>(&receiver);
                                return self ? self->handleEmptyCommand(command) : Value();
                              });
    return ClassRef(c);
  }();
  return cls;
}

KIVOQKScriptClassWorkshop::KIVOQKScriptClassWorkshop(ClassRef cls) : ScriptingObject(std::move(cls)) {}

KIVOQKScriptClassWorkshop::~KIVOQKScriptClassWorkshop() {
  for (const auto& [key, list] : dynamicElements_) removeObserver(this, key, this);
  if (shared() == this) shared() = nullptr;
}

std::shared_ptr<KIVOQKScriptClassWorkshop> KIVOQKScriptClassWorkshop::create(Specifier specifier) {
  auto workshop = std::make_shared<KIVOQKScriptClassWorkshop>(builtInClass());
  workshop->setObjectSpecifier(std::move(specifier));
  if (KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF()) {
    std::string query = "//class/cocoa[@class='" + workshop->runtimeClassName() + "']/../element/cocoa[@key]";
    auto elements = sdef->elementsForXPath(query);
    if (!elements) {
      base::LogPrintf("[SDEF] XPath '%s' error: %s", query, describe(elements.error()));
      return nullptr;
    }
    for (Element cocoa : *elements)
      if (pugi::xml_attribute key = cocoa.attribute("key")) workshop->dynamicElements_[key.value()];
  }
  for (const auto& [key, list] : workshop->dynamicElements_) workshop->addObserver(workshop.get(), key, true, workshop.get());
  shared() = workshop.get();
  return workshop;
}

KIVOQKScriptClassWorkshop* KIVOQKScriptClassWorkshop::sharedWorkshop() { return shared(); }

void KIVOQKScriptClassWorkshop::addDynamic(const std::shared_ptr<KIVOQKScriptDynamic>& object) {
  if (object->objectSpecifier())
    base::LogPrintf("DEBUG: Adding object to workshop with existing objectSpecifier: %s",
                    object->objectSpecifier()->path());
  auto found = dynamicElements_.find(object->runtimeClassName());
  if (found == dynamicElements_.end()) return;
  willChangeValueForKey(found->first);
  found->second.push_back(Value::Object(object));
  didChangeValueForKey(found->first);
}

void KIVOQKScriptClassWorkshop::emptyElementProperties() {
  for (auto& [key, list] : dynamicElements_) {
    willChangeValueForKey(key);
    list.clear();
    didChangeValueForKey(key);
  }
}

Value KIVOQKScriptClassWorkshop::handleEmptyCommand(ScriptCommand&) {
  emptyElementProperties();
  return {};
}

Value KIVOQKScriptClassWorkshop::valueForKey(const std::string& key) {
  if (auto found = dynamicElements_.find(key); found != dynamicElements_.end()) return found->second;
  return ScriptingObject::valueForKey(key);
}

void KIVOQKScriptClassWorkshop::setValueForKey(Value value, const std::string& key) {
  auto found = dynamicElements_.find(key);
  if (found == dynamicElements_.end()) return ScriptingObject::setValueForKey(std::move(value), key);
  if (value.isNil()) {
    found->second.clear();
  } else if (List* list = std::get_if<List>(&value.v)) {
    found->second = std::move(*list);
  }
}

Value KIVOQKScriptClassWorkshop::observedValueForKey(const std::string& key) {
  if (auto found = dynamicElements_.find(key); found != dynamicElements_.end()) return found->second;
  return ScriptingObject::observedValueForKey(key);
}

void KIVOQKScriptClassWorkshop::observeValueForKeyPath(const std::string& keyPath, Observable& object,
                                                       const Change& change, const void* context) {
  auto found = dynamicElements_.find(keyPath);
  if (&object != this || context != this || found == dynamicElements_.end())
    return ScriptingObject::observeValueForKeyPath(keyPath, object, change, context);
  if (const List* old = change.old.as<List>())
    for (const Value& item : *old)
      if (auto dynamic = std::dynamic_pointer_cast<KIVOQKScriptDynamic>(item.object())) dynamic->setObjectSpecifier(nullptr);
  int64_t index = 0;
  for (const Value& item : found->second)
    if (auto dynamic = std::dynamic_pointer_cast<KIVOQKScriptDynamic>(item.object()))
      dynamic->setObjectSpecifier(ObjectSpecifier::indexed(objectSpecifier(), keyPath, index++));
}

ClassRef KIVOQKScriptApplication::builtInClass() {
  static ClassRef cls = RuntimeClasses::builtIn("KIVOQKScriptApplication", nullptr, nullptr);
  return cls;
}

KIVOQKScriptApplication::KIVOQKScriptApplication(ClassRef cls, KIVOQKScriptApplicationDelegate* delegate)
    : ScriptingObject(std::move(cls)), delegate_(delegate) {}

Value KIVOQKScriptApplication::valueForKey(const std::string& key) {
  if (KIVOQKScriptApplicationDelegate::delegateHandlesKey(key)) {
    if (key == "connection" && delegate_->connection()) return Value::Object(delegate_->connection());
    if (key == "workshop" && delegate_->workshop()) return Value::Object(delegate_->workshop());
    if (key == "orderedConnections") {
      List list;
      for (const auto& c : delegate_->orderedConnections()) list.push_back(Value::Object(c));
      return list;
    }
    return {};
  }
  return ScriptingObject::valueForKey(key);
}

KIVOQKScriptApplicationDelegate::KIVOQKScriptApplicationDelegate()
    : application_(std::make_shared<KIVOQKScriptApplication>(KIVOQKScriptApplication::builtInClass(), this)) {
  // The classes of the program itself, before launch makes any of its own.
  KIVOQKScriptObject::builtInClass();
  KIVOQKScriptClassConnection::builtInClass();
  KIVOQKScriptClassWorkshop::builtInClass();
  ObjectSpecifier::setApplication(application_);
}

KIVOQKScriptApplicationDelegate::~KIVOQKScriptApplicationDelegate() = default;

bool KIVOQKScriptApplicationDelegate::delegateHandlesKey(const std::string& key) {
  return key == "orderedConnections" || key == "connection" || key == "workshop";
}

std::vector<std::shared_ptr<KIVOQKScriptClassConnection>> KIVOQKScriptApplicationDelegate::orderedConnections()
    const {
  if (!connection_) return {};
  return {connection_};
}

void KIVOQKScriptApplicationDelegate::applicationWillFinishLaunching() {
  if (KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF()) {
    bool stop = false;
    createClasses(*sdef, stop);
    if (stop) return;
  }
  connection_ = KIVOQKScriptClassConnection::create(ObjectSpecifier::property(nullptr, "connection"));
  workshop_ = KIVOQKScriptClassWorkshop::create(ObjectSpecifier::property(nullptr, "workshop"));
}

void KIVOQKScriptApplicationDelegate::createClasses(KIVOQKScriptSDEF& sdef, bool& stop) {
  auto objects = sdef.elementsForXPath("//class[@name='connection']/property[@type]");
  if (!objects) {
    base::LogPrintf("unable to locate SDEF objects: %s", describe(objects.error()));
    stop = true;
    return;
  }
  std::set<std::string> objectClasses;
  for (Element property : *objects) objectClasses.insert(property.attribute("type").value());
  auto candidates = sdef.elementsForXPath("//cocoa[starts-with(@class,'KIVOQKScriptDynamic')]");
  if (!candidates) {
    base::LogPrintf("unable to locate SDEF classes: %s", describe(candidates.error()));
    stop = true;
    return;
  }
  // Structure classes by their scripting name, and those waiting for their
  // parent.
  std::map<std::string, std::string> structures;
  std::vector<std::pair<std::string, std::string>> derived;  // run-time class, parent's name
  for (Element cocoa : *candidates) {
    Element definition = cocoa.parent();
    if (std::string_view(definition.name()) != "class") continue;
    std::string name = definition.attribute("name").value();
    std::string inherits = definition.attribute("inherits").value();
    std::string className = cocoa.attribute("class").value();
    if (objectClasses.contains(name)) {
      auto cls = RuntimeClasses::allocateClassPair(KIVOQKScriptObject::builtInClass(), className);
      if (!cls) {
        base::LogPrintf("unable to create object: %s", className);
        continue;
      }
      pugi::xpath_node_set responds = definition.select_nodes("responds-to/cocoa[@method]");
      for (const pugi::xpath_node& node : responds) {
        std::string selector = node.node().attribute("method").value();
        if (!RuntimeClasses::addMethod(*cls, selector, requestDynamic))
          base::LogPrintf("unable to create method: %s", selector);
      }
      RuntimeClasses::registerClassPair(std::move(cls));
      continue;
    }
    structures[name] = className;
    if (!inherits.empty()) {
      derived.emplace_back(className, inherits);
      continue;
    }
    auto cls = RuntimeClasses::allocateClassPair(KIVOQKScriptDynamic::builtInClass(), className);
    if (!cls) {
      base::LogPrintf("unable to create structure: %s", className);
      continue;
    }
    RuntimeClasses::registerClassPair(std::move(cls));
  }
  for (const auto& [className, parentName] : derived) {
    auto parent = structures.find(parentName);
    std::string parentClass = parent == structures.end() ? std::string() : parent->second;
    ClassRef base = RuntimeClasses::classFromString(parentClass);
    if (!base) {
      base::LogPrintf("unable to create structure '%s', missing parent structure: %s", className, parentClass);
      continue;
    }
    auto cls = RuntimeClasses::allocateClassPair(base, className);
    if (!cls) {
      base::LogPrintf("unable to create structure: %s", className);
      continue;
    }
    RuntimeClasses::registerClassPair(std::move(cls));
  }
}

}  // namespace app::scripting
