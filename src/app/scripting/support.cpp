/*
 * Holds the run-time side of scripting: values and their conversions, specifiers, key observation,
 * the command in progress and a registry of classes. A specifier is reduced to a path, and objects
 * are found by that path in one shared map, which setObjectSpecifier fills and which does not keep
 * them alive. A class is allocated by name, given methods and then registered; method lookup and
 * instance creation walk up its bases. The maps and the current command are process-wide statics
 * used without a lock.
 */
#include "app/scripting/support.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/log.h"

namespace app::scripting {

namespace {

// Objects by the path of their specifier.
std::map<std::string, std::weak_ptr<ScriptingObject>>& objectsByPath() {
  // Weak pointers, so being listed does not keep an object alive. childNames needs the map's
  // sorted order.
  static std::map<std::string, std::weak_ptr<ScriptingObject>> objects;
  return objects;
}

// The registry owns registered classes. An allocated class is held weakly, so dropping it before
// registration frees its name. The names in builtIn survive resetCreatedClasses.
struct Classes {
  std::map<std::string, std::shared_ptr<RuntimeClass>> registered;
  std::map<std::string, bool> builtIn;
  // Allocated and not yet registered: their names are taken too.
  std::map<std::string, std::weak_ptr<RuntimeClass>> allocated;
};
Classes& classes() {
  static Classes all;
  return all;
}

// Returns a reference to the pointer so that Scope can replace it. It is null while no command
// runs.
ScriptCommand*& current() {
  static ScriptCommand* command = nullptr;
  return command;
}

}  // namespace

bool Value::isNumber() const {
  return std::holds_alternative<bool>(v) || std::holds_alternative<int64_t>(v) || std::holds_alternative<double>(v);
}

// Text is trimmed and lowered first: " YES " is true, "0.0" is false, "2" is true and empty text
// is false. Other words give none, as do an infinity and a not-a-number in text.
std::optional<bool> Value::boolValue() const {
  if (auto* b = as<bool>()) return *b;
  if (auto* i = as<int64_t>()) return *i != 0;
  if (auto* d = as<double>()) return *d != 0;
  if (auto* s = as<std::string>()) {
    std::string text = base::ToLowerASCII(base::TrimSpaceASCII(*s));
    if (text.empty() || text == "false" || text == "no") return false;
    if (text == "true" || text == "yes") return true;
    if (auto number = base::ParseFloat(text, 64); number && std::isfinite(*number)) return *number != 0;
  }
  return std::nullopt;
}

std::optional<int64_t> Value::integerValue() const {
  if (auto* b = as<bool>()) return *b ? 1 : 0;
  if (auto* i = as<int64_t>()) return *i;
  if (auto* d = as<double>()) {
    // The limit lies just below 2^63, about 9.22e18. A cast from outside the integer's range would
    // be undefined behaviour. Within it the fraction is dropped, so -2.7 gives -2.
    if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<double> Value::doubleValue() const {
  if (auto* b = as<bool>()) return *b ? 1.0 : 0.0;
  if (auto* i = as<int64_t>()) return static_cast<double>(*i);
  if (auto* d = as<double>()) return *d;
  return std::nullopt;
}

// A boolean becomes "1" or "0" here, while describe() writes "true" or "false".
std::optional<std::string> Value::stringValue() const {
  if (auto* s = as<std::string>()) return *s;
  if (auto* b = as<bool>()) return *b ? "1" : "0";
  if (auto* i = as<int64_t>()) return std::to_string(*i);
  if (auto* d = as<double>()) return base::Sprintf("%v", *d);
  return std::nullopt;
}

Value::Object Value::object() const {
  if (auto* o = as<Object>()) return *o;
  // The specifier is looked up at the time of the call, so the result is null once its object is
  // gone. A null specifier gives null too.
  if (auto* s = as<Specifier>()) return *s ? (*s)->evaluate() : nullptr;
  return nullptr;
}

std::string Value::describe() const {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "(null)";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
          return base::Sprintf("%v", x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, base::Time>) {
          return x.Format(base::kRFC3339);
        } else if constexpr (std::is_same_v<T, local::Dictionary>) {
          return local::Describe(x);
        } else if constexpr (std::is_same_v<T, List>) {
          // Lists nest by recursion: 1 and a list of a and b print as "(1, (a, b))".
          std::string out = "(";
          for (size_t i = 0; i < x.size(); ++i) out += (i ? ", " : "") + x[i].describe();
          return out + ")";
        } else if constexpr (std::is_same_v<T, Object>) {
          if (!x) return "(null)";
          return "<" + x->runtimeClassName() + " " + ObjectSpecifier::pathOf(x->objectSpecifier()) + ">";
        } else {
          return ObjectSpecifier::pathOf(x);
        }
      },
      v);
}

// "a b" becomes "a_20b". The underscore is escaped too, as "_5f", so an escape cannot be mistaken
// for plain text, and the result never contains the "/" that separates path components.
std::string escapePathComponent(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else {
      // A plain char may be negative, and its shift would then index before the table. As an
      // unsigned byte, 0xe9 gives "_e9".
      auto byte = static_cast<uint8_t>(c);
      out += '_';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

Specifier ObjectSpecifier::property(Specifier container, std::string key) {
  auto s = std::make_shared<ObjectSpecifier>();
  s->kind = Kind::kProperty;
  s->container = std::move(container);
  s->key = std::move(key);
  return s;
}

Specifier ObjectSpecifier::indexed(Specifier container, std::string key, int64_t index) {
  auto s = std::make_shared<ObjectSpecifier>();
  s->kind = Kind::kIndex;
  s->container = std::move(container);
  s->key = std::move(key);
  s->index = index;
  return s;
}

Specifier ObjectSpecifier::unique(Specifier container, std::string key, std::string uniqueID) {
  auto s = std::make_shared<ObjectSpecifier>();
  s->kind = Kind::kUniqueID;
  s->container = std::move(container);
  s->key = std::move(key);
  s->uniqueID = std::move(uniqueID);
  return s;
}

// Recurses through the containers up to the application. Below the container's path, key "items"
// gives "/items/2" for index 2 and "/items/id_2" for unique ID "2", so the "id_" keeps the two
// apart.
std::string ObjectSpecifier::path() const {
  std::string out = pathOf(container) + "/" + escapePathComponent(key);
  switch (kind) {
    case Kind::kProperty:
      break;
    case Kind::kIndex:
      out += "/" + std::to_string(index);
      break;
    case Kind::kUniqueID:
      out += "/id_" + escapePathComponent(uniqueID);
      break;
  }
  return out;
}

std::string ObjectSpecifier::pathOf(const Specifier& specifier) {
  // A null specifier stands for the application, which ends the recursion in path().
  return specifier ? specifier->path() : std::string(kApplicationPath);
}

std::shared_ptr<ScriptingObject> ObjectSpecifier::evaluate() const { return evaluate(path()); }

// The match is on the exact path: an object registered by unique ID is not found through its
// index. Null means either that nothing was registered there or that the object is gone.
std::shared_ptr<ScriptingObject> ObjectSpecifier::evaluate(const std::string& path) {
  auto& objects = objectsByPath();
  auto found = objects.find(path);
  return found == objects.end() ? nullptr : found->second.lock();
}

void ObjectSpecifier::setApplication(const std::shared_ptr<ScriptingObject>& application) {
  // The application has no specifier to register by, so it is entered here directly. A later call
  // replaces the entry.
  objectsByPath()[std::string(kApplicationPath)] = application;
}

std::vector<std::string> ObjectSpecifier::childNames(const std::string& path) {
  std::vector<std::string> names;
  std::string prefix = path + "/";
  auto& objects = objectsByPath();
  // Keys with the same prefix lie together in the sorted map, so the scan starts at the first and
  // stops at the first key without it.
  for (auto it = objects.lower_bound(prefix); it != objects.end() && it->first.starts_with(prefix); ++it) {
    if (it->second.expired()) continue;
    // Takes the text up to the next "/". When there is none, find gives npos and the oversized
    // length is cut at the end of the key.
    std::string name = it->first.substr(prefix.size(), it->first.find('/', prefix.size()) - prefix.size());
    // Comparing with the last name is enough: "/" sorts below letters, digits and "_", so "1" and
    // "1/name" come before "10".
    if (names.empty() || names.back() != name) names.push_back(std::move(name));
  }
  return names;
}

void Observable::addObserver(Observer* observer, const std::string& keyPath, bool old, const void* context) {
  // Duplicates are kept, and each is told. The observer is not owned, so it must be removed before
  // it is destroyed.
  observers_.push_back({observer, keyPath, old, context});
}

// Removes one registration, the earliest that fits. A null context fits any context.
void Observable::removeObserver(Observer* observer, const std::string& keyPath, const void* context) {
  auto found = std::ranges::find_if(observers_, [&](const Registration& r) {
    return r.observer == observer && r.keyPath == keyPath && (context == nullptr || r.context == context);
  });
  if (found != observers_.end()) observers_.erase(found);
}

void Observable::willChangeValueForKey(const std::string& key) {
  bool old = std::ranges::any_of(observers_, [&](const Registration& r) { return r.keyPath == key && r.old; });
  // Something is pushed even when no observer wants the old value, so that each
  // didChangeValueForKey pops the entry of its own call. Nested changes of one key pair up last
  // in, first out.
  pendingOld_[key].push_back(old ? observedValueForKey(key) : Value());
}

void Observable::didChangeValueForKey(const std::string& key) {
  Change change;
  auto pending = pendingOld_.find(key);
  if (pending != pendingOld_.end() && !pending->second.empty()) {
    change.old = std::move(pending->second.back());
    pending->second.pop_back();
    // Keeps only keys with a change still open.
    if (pending->second.empty()) pendingOld_.erase(pending);
  }
  // Observers may register or leave while they are told.
  std::vector<Registration> told;
  for (const Registration& r : observers_)
    if (r.keyPath == key) told.push_back(r);
  for (const Registration& r : told) {
    // Checked again against the live list before each call, because an earlier observer may have
    // removed this one, and its pointer could then be dangling. Observers added meanwhile hear
    // only of later changes.
    bool still = std::ranges::any_of(observers_, [&](const Registration& o) {
      return o.observer == r.observer && o.keyPath == r.keyPath && o.context == r.context;
    });
    if (still) r.observer->observeValueForKeyPath(key, *this, r.old ? change : Change{}, r.context);
  }
}

ScriptCommand* ScriptCommand::currentCommand() { return current(); }

ScriptCommand::Scope::Scope(ScriptCommand& command) : previous_(current()) { current() = &command; }

// Puts back the command that was current before, so commands can nest. Scopes must end in the
// reverse of the order they began.
ScriptCommand::Scope::~Scope() { current() = previous_; }

// The nearest class wins, so a derived class overrides its base. The pointer leads into that
// class's map and is valid only while the entry exists.
const CommandMethod* RuntimeClass::method(const std::string& selector) const {
  for (const RuntimeClass* c = this; c != nullptr; c = c->base.get()) {
    auto found = c->methods.find(selector);
    if (found != c->methods.end()) return &found->second;
  }
  return nullptr;
}

bool RuntimeClass::isKindOf(const std::string& className) const {
  for (const RuntimeClass* c = this; c != nullptr; c = c->base.get())
    if (c->name == className) return true;
  return false;
}

// The caller holds the only strong reference until registerClassPair. Null means that the name is
// empty, registered, or held by an allocated class that is still alive.
std::shared_ptr<RuntimeClass> RuntimeClasses::allocateClassPair(ClassRef base, const std::string& name) {
  Classes& all = classes();
  if (name.empty() || all.registered.contains(name)) return nullptr;
  if (auto pending = all.allocated.find(name); pending != all.allocated.end() && !pending->second.expired())
    return nullptr;
  auto cls = std::make_shared<RuntimeClass>();
  cls->name = name;
  cls->base = std::move(base);
  all.allocated[name] = cls;
  return cls;
}

bool RuntimeClasses::addMethod(RuntimeClass& cls, const std::string& selector, CommandMethod method) {
  // An existing method of this class is kept and the answer is false. A selector found only in a
  // base can still be added, which overrides it.
  return cls.methods.emplace(selector, std::move(method)).second;
}

void RuntimeClasses::registerClassPair(std::shared_ptr<RuntimeClass> cls) {
  Classes& all = classes();
  all.allocated.erase(cls->name);
  // The move takes effect inside the assignment, after cls->name has been used to pick the entry.
  all.registered[cls->name] = std::move(cls);
}

ClassRef RuntimeClasses::classFromString(const std::string& name) {
  Classes& all = classes();
  auto found = all.registered.find(name);
  return found == all.registered.end() ? nullptr : found->second;
}

std::shared_ptr<ScriptingObject> RuntimeClasses::createInstance(const ClassRef& cls) {
  // The nearest maker is used but is given the class asked for, so a class without its own maker
  // can use its base's and the maker still learns the requested class.
  for (const RuntimeClass* c = cls.get(); c != nullptr; c = c->base.get())
    if (c->make) return c->make(cls);
  return nullptr;
}

std::shared_ptr<RuntimeClass> RuntimeClasses::builtIn(const std::string& name, ClassRef base, Maker make) {
  Classes& all = classes();
  // A repeated call returns the class already registered and ignores the new base and maker.
  if (auto found = all.registered.find(name); found != all.registered.end()) return found->second;
  auto cls = std::make_shared<RuntimeClass>();
  cls->name = name;
  cls->base = std::move(base);
  cls->make = std::move(make);
  all.registered[name] = cls;
  all.builtIn[name] = true;
  return cls;
}

void RuntimeClasses::resetCreatedClasses() {
  Classes& all = classes();
  // Only the registry lets go: a class still referenced elsewhere lives on, but its name can be
  // allocated again.
  std::erase_if(all.registered, [&](const auto& entry) { return !all.builtIn.contains(entry.first); });
  all.allocated.clear();
}

ScriptingObject::ScriptingObject(ClassRef cls) : cls_(std::move(cls)) {}

ScriptingObject::~ScriptingObject() {
  if (registeredPath_.empty()) return;
  auto& objects = objectsByPath();
  auto found = objects.find(registeredPath_);
  // This object's own weak pointer has expired by now. An entry that has not expired belongs to
  // another object that took over the path, and must stay.
  if (found != objects.end() && found->second.expired()) objects.erase(found);
}

void ScriptingObject::setObjectSpecifier(Specifier specifier) {
  // Must come before the change, while the old specifier can still be read for observers.
  willChangeValueForKey("objectSpecifier");
  auto& objects = objectsByPath();
  if (!registeredPath_.empty()) {
    auto found = objects.find(registeredPath_);
    // Erased only if the entry is still this object's, since another may have registered under the
    // same path.
    if (found != objects.end() && found->second.lock().get() == this) objects.erase(found);
    registeredPath_.clear();
  }
  specifier_ = std::move(specifier);
  if (specifier_) {
    // The path is kept as text, so the entry can be found again even if the specifier's path has
    // changed since.
    registeredPath_ = specifier_->path();
    // Needs the object to be owned by a shared_ptr already: called from a constructor it would
    // store an empty pointer. An earlier object at this path is displaced.
    objects[registeredPath_] = weak_from_this();
  }
  didChangeValueForKey("objectSpecifier");
}

Value ScriptingObject::observedValueForKey(const std::string& key) {
  // Answered here because the base valueForKey treats every key as unknown.
  if (key == "objectSpecifier") return specifier_;
  return valueForKey(key);
}

// The fallback for keys that no override handles: it reports the key and returns an empty value.
Value ScriptingObject::valueForKey(const std::string& key) {
  unknownKey(key);
  return {};
}

void ScriptingObject::setValueForKey(Value, const std::string& key) { unknownKey(key); }

void ScriptingObject::unknownKey(const std::string& key) {
  base::LogPrintf("unknown scripting key: %s", key);
  // Outside a command there is no script to tell, so the log line is the only trace.
  if (ScriptCommand* command = ScriptCommand::currentCommand())
    command->setScriptError(kKeySpecifierEvaluationScriptError, base::Sprintf("The key '%s' is not known.", key));
}

}  // namespace app::scripting
