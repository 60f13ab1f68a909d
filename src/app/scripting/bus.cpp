/*
 * Answers D-Bus calls on the tree of scriptable objects and converts values both ways. A call
 * enters at Tree::handleMessage, which passes it to an added application interface or to answer();
 * that finds the object by the message's path and runs Get, Set or Perform under a ScriptCommand,
 * whose error number and text become the error reply. Outgoing values go through toBus, by the
 * definition's type or else by their own kind, and incoming ones through plain() and then fromBus.
 * Served ties the connection to the tree and undoes the registration when it is destroyed.
 */
#include "app/scripting/bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <algorithm>

#include "app/scripting/application_delegate.h"
#include "app/scripting/dynamic.h"
#include "app/scripting/sdef.h"
#include "base/format.h"
#include "base/log.h"
#include "local/extensions.h"

namespace app::scripting {

namespace {

using base::reflect::Any;

// Nothing goes as the empty list. A list's items are written as variants
// by the bus itself (a QVariantList is "av"): they go in as plain values,
// or each would arrive as a variant inside a variant.
QVariant nothing() { return QVariant::fromValue(QVariantList{}); }

// Get and Perform announce a result of type v. The wrapper makes the reply's argument a variant
// whatever it holds; a bare text would go out as s and break the announced signature.
QVariant variant(QVariant value) { return QVariant::fromValue(QDBusVariant(std::move(value))); }

// Passes the length along, so the view need not end in a null character.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The fraction is cut, not rounded: 14:30:15.9 at two hours east of UTC goes as 12:30:15 UTC.
QString dateText(const base::Time& date) { return text(date.UTC().Truncate(base::Second).Format(base::kRFC3339)); }

// A daemon value (a record's entry) in the bus's form; none for null.
std::optional<QVariant> fromAny(const Any& value) {
  if (!value.HasValue()) return std::nullopt;
  if (auto* s = value.As<std::string>()) return text(*s);
  if (auto* d = value.As<base::Time>()) return dateText(*d);
  if (auto* record = value.As<local::Dictionary>()) {
    QVariantMap map;
    // An entry without a bus form is left out with its key, so a record of a = 1 and b = null
    // arrives with a alone.
    for (const auto& [key, item] : *record)
      if (auto v = fromAny(item)) map.insert(text(key), *v);
    return map;
  }
  if (auto* items = value.As<local::Array>()) {
    QVariantList list;
    // Items without a bus form are skipped here too, which closes the gap: 1, null, 3 arrives as
    // two items.
    for (const Any& item : *items)
      if (auto v = fromAny(item)) list.push_back(*v);
    return list;
  }
  // Numbers are read by kind and not by exact type, so integers of every width end up in the
  // 64-bit signed or unsigned form.
  base::reflect::Ref r = value.GetRef();
  base::reflect::Kind k = r.GetKind();
  if (k == base::reflect::Kind::kBool) return r.Bool();
  if (base::reflect::IsInt(k)) return static_cast<qlonglong>(r.Int());
  if (base::reflect::IsUint(k)) return static_cast<qulonglong>(r.Uint());
  if (base::reflect::IsFloat(k)) return r.Float();
  return std::nullopt;
}

// Follows the descriptor's own alternatives. Paths are wrapped as QDBusObjectPath to travel as
// type o and not as text, lists recurse, and whatever is left goes as its own C++ type, which then
// decides the type on the bus.
QVariant fromDescriptor(const Descriptor& d) {
  return std::visit(
      [](const auto& x) -> QVariant {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return text(x);
        } else if constexpr (std::is_same_v<T, base::Time>) {
          return dateText(x);
        } else if constexpr (std::is_same_v<T, ObjectPath>) {
          return QVariant::fromValue(QDBusObjectPath(text(x.path)));
        } else if constexpr (std::is_same_v<T, std::vector<Descriptor>>) {
          QVariantList list;
          for (const Descriptor& item : x) list.push_back(fromDescriptor(item));
          return list;
        } else {
          return QVariant::fromValue(x);
        }
      },
      d.v);
}

// A value by its own kind, where the definition gives no type.
QVariant untyped(const Value& value) {
  return std::visit(
      [](const auto& x) -> QVariant {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nothing();
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) {
          return QVariant::fromValue(x);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // Integers go as 32 bits where they fit and as 64 bits otherwise: 5 is sent as i,
          // 3000000000 as x. A caller of an untyped value has to expect either.
          if (x >= INT32_MIN && x <= INT32_MAX) return QVariant::fromValue(static_cast<int32_t>(x));
          return QVariant::fromValue(static_cast<qlonglong>(x));
        } else if constexpr (std::is_same_v<T, std::string>) {
          return text(x);
        } else if constexpr (std::is_same_v<T, base::Time>) {
          return dateText(x);
        } else if constexpr (std::is_same_v<T, local::Dictionary>) {
          return fromAny(Any(x)).value_or(nothing());
        } else if constexpr (std::is_same_v<T, List>) {
          QVariantList list;
          // Unlike in fromAny, a nil item keeps its place here and goes as an empty list.
          for (const Value& item : x) list.push_back(untyped(item));
          return list;
        } else if constexpr (std::is_same_v<T, Value::Object>) {
          // An object path on the bus may not be empty, so a null object goes as the root path.
          return QVariant::fromValue(QDBusObjectPath(text(x ? ObjectSpecifier::pathOf(x->objectSpecifier()) : "/")));
        } else {
          return QVariant::fromValue(QDBusObjectPath(text(ObjectSpecifier::pathOf(x))));
        }
      },
      value.v);
}

// The type must not be empty, since begin() + 1 would then pass the end. An array type loses its
// first entry and leaves the item's type: array, enumeration, E becomes enumeration, E.
ScriptingType rest(const ScriptingType& type) { return ScriptingType(type.begin() + 1, type.end()); }

}  // namespace

// The order of the checks matters: nil needs no type, an empty type leaves the value's own kind,
// and the application's own objects have to be caught before the descriptor conversion, which is
// for value objects.
QVariant toBus(const Value& value, const ScriptingType& type) {
  if (value.isNil()) return nothing();
  if (type.empty()) return untyped(value);
  const std::string& kind = type.front();
  // The application's own objects (the connection object, the workshop)
  // are no value objects: their paths go as they are.
  if (kind == "class" && value.object() && !std::dynamic_pointer_cast<KIVOQKScriptDynamic>(value.object()))
    return untyped(value);
  // One such item sends the whole list through untyped(), so any value objects beside it go as
  // paths as well.
  if (kind == "array" && value.as<List>() &&
      std::ranges::any_of(*value.as<List>(), [](const Value& item) {
        return item.object() && !std::dynamic_pointer_cast<KIVOQKScriptDynamic>(item.object());
      }))
    return untyped(value);
  if (KIVOQKScriptDynamic::canCreateAppleEventDescriptorOfType(type)) {
    auto descriptor = KIVOQKScriptDynamic::appleEventDescriptorFor(value, type);
    // A value that gives no descriptor is answered as nothing, not as an error.
    return descriptor ? fromDescriptor(*descriptor) : nothing();
  }
  // A code becomes its enumerator's name, looked up in the enumeration named by the second entry
  // of the type. A value that already is text passes unchanged, and a code without a known name
  // goes as nothing.
  if (kind == "enumeration") {
    KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
    if (auto code = value.integerValue(); code && sdef != nullptr)
      if (auto name = sdef->stringValueForNumber(*code, type.size() > 1 ? type[1] : "")) return text(*name);
    if (auto* s = value.as<std::string>()) return text(*s);
    return nothing();
  }
  // Reached by arrays the descriptor conversion does not take. Each item is converted by the rest
  // of the type; if nothing follows the word array, the items go by their own kind. A value that
  // is no list gives an empty one.
  if (kind == "array") {
    QVariantList list;
    if (const List* items = value.as<List>())
      for (const Value& item : *items) list.push_back(toBus(item, rest(type)));
    return list;
  }
  return untyped(value);
}

namespace {

// An incoming value as plain scripting value.
Value plain(const QVariant& given) {
  // A copy, because the steps below replace it: first the variant wrapper is taken off, then a
  // container still in wire form is decoded, and the switch sees the result. Inner items get the
  // same treatment through the recursive calls.
  QVariant value = given;
  if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  if (value.userType() == qMetaTypeId<QDBusArgument>()) {
    // Const: on a writable argument, beginMapEntry(), endMapEntry() and
    // endArray() are the writing calls, which a received argument refuses
    // ("write from a read-only object"), so that every entry of a record
    // was read as an empty key and no value.
    const auto argument = value.value<QDBusArgument>();
    // Elements are read as what they are: read as variants, the items of
    // an array of texts ("as") crashed the bus library.
    if (argument.currentType() == QDBusArgument::MapType) {
      QVariantMap map;
      argument.beginMap();
      while (!argument.atEnd()) {
        argument.beginMapEntry();
        // Reading moves the argument forward, so the key has to be taken before its value.
        QVariant key = argument.asVariant();
        QVariant item = argument.asVariant();
        argument.endMapEntry();
        map.insert(key.toString(), item);
      }
      argument.endMap();
      value = map;
    } else if (argument.currentType() == QDBusArgument::ArrayType) {
      QVariantList list;
      argument.beginArray();
      while (!argument.atEnd()) list.push_back(argument.asVariant());
      argument.endArray();
      value = list;
    }
  }
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool();
    // Every integer width becomes int64_t, the one integer kind that Value has.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
      return static_cast<int64_t>(value.toLongLong());
    case QMetaType::ULongLong:
      return static_cast<int64_t>(value.toULongLong());
    case QMetaType::Double:
      return value.toDouble();
    case QMetaType::QString:
      return value.toString().toStdString();
    case QMetaType::QStringList: {
      List list;
      for (const QString& item : value.toStringList()) list.push_back(item.toStdString());
      return list;
    }
    case QMetaType::QVariantList: {
      List list;
      for (const QVariant& item : value.toList()) list.push_back(plain(item));
      return list;
    }
    case QMetaType::QVariantMap: {
      local::Dictionary record;
      for (auto [key, item] : value.toMap().asKeyValueRange()) {
        // The item is converted first, so nested records are already dictionaries here. It is then
        // unpacked, because the record's entry must hold the concrete type and not a Value.
        Value v = plain(item);
        Any a;
        if (auto* s = v.as<std::string>()) a = *s;
        else if (auto* b = v.as<bool>()) a = *b;
        else if (auto* i = v.as<int64_t>()) a = *i;
        else if (auto* d = v.as<double>()) a = *d;
        else if (auto* r = v.as<local::Dictionary>()) a = *r;
        record[key.toStdString()] = std::move(a);
      }
      return record;
    }
    default:
      break;
  }
  if (value.userType() == qMetaTypeId<QDBusObjectPath>()) {
    // A path is resolved to its live object at once. One that leads nowhere gives a null object,
    // which is handed on to the read by type.
    std::string path = value.value<QDBusObjectPath>().path().toStdString();
    return Value::Object(ObjectSpecifier::evaluate(path));
  }
  // Any other type on the bus is read as nil.
  return {};
}

}  // namespace

std::optional<Value> fromBus(const QVariant& given, const ScriptingType& type) {
  return KIVOQKScriptDynamic::read(plain(given), type);
}

namespace {

// The query finds the cocoa element by runtime class and steps up to the class element around it,
// whose name attribute is the scripting name: KIVOQKScriptDynamicStore gives store.
std::optional<std::string> scriptingClassName(const ScriptingObject& object) {
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  if (sdef == nullptr) return std::nullopt;
  // The class itself, else the nearest base the definition names.
  for (const RuntimeClass* c = &object.runtimeClass(); c != nullptr; c = c->base.get())
    if (auto name = sdef->attribute("name", "//class/cocoa[@class='" + c->name + "']/..", nullptr)) return name;
  return std::nullopt;
}

// An empty type means that the definition is absent or does not describe the key; toBus then goes
// by the value's own kind.
ScriptingType propertyType(const ScriptingObject& object, const std::string& key) {
  KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
  if (sdef == nullptr) return {};
  const PropertyDescription* description = sdef->descriptionOfProperty(key, object.runtimeClassName());
  return description ? description->type : ScriptingType{};
}

// One virtual object stands for the whole tree. Paths are resolved anew for each message, so
// objects that come and go after registration need no registering of their own.
class Tree : public QDBusVirtualObject {
 public:
  explicit Tree(const std::vector<ScriptingBus::ApplicationInterface>* interfaces = nullptr)
      : interfaces_(interfaces) {}

  QString introspect(const QString& path) const override {
    std::string here = path.toStdString();
    QString xml;
    if (interfaces_ != nullptr && here == kApplicationPath)
      for (const auto& interface : *interfaces_) xml += text(interface.introspection);
    // The same lookup decides in answer() whether a call finds its object, so the interface is
    // announced exactly where it can be called.
    if (ObjectSpecifier::evaluate(here)) {
      xml += QStringLiteral(
          "<interface name=\"kivo.tarnwick.Scripting\">"
          "<method name=\"Get\"><arg name=\"key\" type=\"s\" direction=\"in\"/>"
          "<arg name=\"value\" type=\"v\" direction=\"out\"/></method>"
          "<method name=\"Set\"><arg name=\"key\" type=\"s\" direction=\"in\"/>"
          "<arg name=\"value\" type=\"v\" direction=\"in\"/></method>"
          "<method name=\"Perform\"><arg name=\"command\" type=\"s\" direction=\"in\"/>"
          "<arg name=\"arguments\" type=\"a{sv}\" direction=\"in\"/>"
          "<arg name=\"result\" type=\"v\" direction=\"out\"/></method>"
          "</interface>");
    }
    // Children are listed outside the check above, so a path that is only a step on the way to
    // objects can still be walked.
    for (const std::string& child : ObjectSpecifier::childNames(here))
      xml += QStringLiteral("<node name=\"%1\"/>").arg(text(child));
    return xml;
  }

  // Returning false leaves the message to the bus library.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // Added interfaces are matched at the application's own path alone, not below it. Their
    // handler sends the reply, so nothing is sent here.
    if (interfaces_ != nullptr && message.path() == text(kApplicationPath))
      for (const auto& interface : *interfaces_)
        if (message.interface() == text(interface.name)) {
          interface.handler(message, connection);
          return true;
        }
    // The bus allows a call without an interface name; such a call is not taken as a scripting
    // call.
    if (message.interface() != text(kScriptingInterface)) return false;
    QDBusMessage reply = answer(message);
    return connection.send(reply);
  }

 private:
  // The reply's text is the number, a space and the message, as in "5 The object does not respond
  // to 'find'."
  static QDBusMessage failed(const QDBusMessage& message, const ScriptCommand& command) {
    return message.createErrorReply(
        text(kScriptingErrorName),
        text(base::Sprintf("%d %s", command.scriptErrorNumber, command.scriptErrorString)));
  }

  static QDBusMessage answer(const QDBusMessage& message) {
    std::string path = message.path().toStdString();
    // The shared pointer keeps the object alive until the reply is built, even if the command
    // removes it from its container.
    std::shared_ptr<ScriptingObject> object = ObjectSpecifier::evaluate(path);
    if (!object)
      return message.createErrorReply(QDBusError::UnknownObject, text("No scripting object at " + path));
    QList<QVariant> args = message.arguments();
    ScriptCommand command;
    command.receiverClassName = scriptingClassName(*object).value_or("");
    command.receiversSpecifier = object->objectSpecifier();
    // Makes this the current command until the function returns. Code called on the object reports
    // failure by setting the error on it, which is why scriptErrorNumber is tested after every
    // such call.
    ScriptCommand::Scope scope(command);
    const QString member = message.member();
    // The number of arguments belongs to the match: a Get with two arguments ends at the unknown
    // method reply below.
    if (member == "Get" && args.size() == 1) {
      command.commandName = "get";
      std::string key = args[0].toString().toStdString();
      Value value = object->valueForKey(key);
      // Tested before the conversion, or a failed get would answer with an ordinary value such as
      // the empty list.
      if (command.scriptErrorNumber != 0) return failed(message, command);
      return message.createReply(variant(toBus(value, propertyType(*object, key))));
    }
    if (member == "Set" && args.size() == 2) {
      command.commandName = "set";
      std::string key = args[0].toString().toStdString();
      ScriptingType type = propertyType(*object, key);
      std::optional<Value> value = fromBus(args[1], type);
      // An unreadable value is refused before the object is touched, so the property keeps what it
      // had.
      if (!value) {
        command.setScriptError(kCoercionScriptError,
                               KIVOQKScriptDynamic::unreadableMessage(plain(args[1]), type, "property", key));
        return failed(message, command);
      }
      object->setValueForKey(std::move(*value), key);
      if (command.scriptErrorNumber != 0) return failed(message, command);
      return message.createReply();
    }
    if (member == "Perform" && args.size() == 2) return perform(message, *object, command, args);
    return message.createErrorReply(QDBusError::UnknownMethod, "No such method " + member);
  }

  // The caller has checked that args holds two items. The command's method is found first, then
  // all arguments are converted, and only then does the method run, so a refused argument leaves
  // the object unchanged.
  static QDBusMessage perform(const QDBusMessage& message, ScriptingObject& object, ScriptCommand& command,
                              const QList<QVariant>& args) {
    command.commandName = args[0].toString().toStdString();
    KIVOQKScriptSDEF* sdef = KIVOQKScriptSDEF::sharedSDEF();
    // With no definition there are no class elements to search, so no method is found and the call
    // is refused below. That early return is why sdef is used without a check afterwards.
    auto heirachy = sdef ? sdef->classHeirachyForClass(object.runtimeClassName()) : base::Result<Heirachy>{};
    Element responds;
    if (heirachy)
      responds = KIVOQKScriptSDEF::firstElementFrom(
          *heirachy, "responds-to[@command='" + command.commandName + "']/cocoa[@method]", nullptr);
    // The definition supplies only the method's name; the callable comes from the runtime class.
    // Both must be there, otherwise the pointer stays null.
    const CommandMethod* method = responds ? object.runtimeClass().method(responds.attribute("method").value())
                                           : nullptr;
    if (method == nullptr) {
      command.setScriptError(5, base::Sprintf("The object does not respond to '%s'.", command.commandName));
      return failed(message, command);
    }
    // Arguments by key, converted by their parameter's type. A script
    // names a parameter as the definition does ("for"), or by its key
    // ("uniqueID"); a name that is neither is refused, naming those the
    // command takes (kept under its own name, it was sent as nothing and
    // the daemon's refusal said nothing of why).
    {
      // If the lookup fails the list is empty, and any argument given is then refused with the
      // note that the command takes none.
      std::vector<Element> parameters =
          sdef->elementsForXPath("//command[@name='" + command.commandName + "']/parameter")
              .value_or(std::vector<Element>{});
      auto keyOf = [](Element parameter) { return std::string(parameter.child("cocoa").attribute("key").value()); };
      QVariantMap given = qdbus_cast<QVariantMap>(args[1]);
      for (auto [argument, item] : given.asKeyValueRange()) {
        const std::string named = argument.toStdString();
        // Keys of all parameters are tried before any name, so where one parameter's name equals
        // another's key, the key wins.
        auto match = std::ranges::find_if(parameters, [&](Element p) { return keyOf(p) == named; });
        if (match == parameters.end())
          match = std::ranges::find_if(parameters, [&](Element p) { return p.attribute("name").value() == named; });
        if (match == parameters.end()) {
          // Builds a list such as "'for' (key 'uniqueID')", with a comma before every entry but
          // the first.
          std::string takes;
          for (Element p : parameters)
            takes += base::Sprintf("%s'%s' (key '%s')", takes.empty() ? "" : ", ", p.attribute("name").value(),
                                   keyOf(p));
          command.setScriptError(kKeySpecifierEvaluationScriptError,
                                 base::Sprintf("The command '%s' has no parameter '%s'; it takes %s.",
                                               command.commandName, named, takes.empty() ? "none" : takes));
          return failed(message, command);
        }
        Element parameter = *match;
        // A parameter without a key is the command's own error to give.
        const std::string name = keyOf(parameter).empty() ? named : keyOf(parameter);
        ScriptingType type = sdef->typeWithDescribingElement(parameter).value_or(ScriptingType{});
        std::optional<Value> value = fromBus(item, type);
        if (!value) {
          command.setScriptError(kCoercionScriptError,
                                 KIVOQKScriptDynamic::unreadableMessage(plain(item), type, "parameter", name));
          return failed(message, command);
        }
        // Both spellings end under the key. If a caller gives "for" and "uniqueID" together, the
        // sorted map yields "for" first and the value under "uniqueID" replaces it.
        command.evaluatedArguments[name] = std::move(*value);
      }
    }
    Value result = (*method)(object, command);
    if (command.scriptErrorNumber != 0) return failed(message, command);
    // The command's result element gives the type of the answer. Without one the type stays empty
    // and the result goes by its own kind.
    Element definition = sdef->firstElementFrom({sdef->sdef()}, "//command[@name='" + command.commandName + "']/result",
                                                nullptr);
    ScriptingType type;
    if (definition) type = sdef->typeWithDescribingElement(definition).value_or(ScriptingType{});
    return message.createReply(variant(toBus(result, type)));
  }

  // Borrowed from the ScriptingBus and not copied; null stands for no added interfaces.
  const std::vector<ScriptingBus::ApplicationInterface>* interfaces_;
};

}  // namespace

// The destructor's body runs before the members are destroyed, so the tree is off the bus before
// it goes away.
struct ScriptingBus::Served {
  explicit Served(const std::vector<ApplicationInterface>* interfaces) : tree(interfaces) {}
  QDBusConnection connection{QString()};
  Tree tree;
  QString privateName;  // a connection of our own to a bus at an address
  // Set once the path is ours. A Served that was refused the path must not unregister the one that
  // holds it.
  bool registered = false;
  ~Served() {
    if (registered) {
      connection.unregisterObject(text(kApplicationPath), QDBusConnection::UnregisterTree);
      connection.unregisterService(text(kScriptingServiceName));
    }
    // Empty for the session bus, whose connection is shared within the process and must stay open;
    // only a connection opened by serveOnBus is closed.
    if (!privateName.isEmpty()) QDBusConnection::disconnectFromBus(privateName);
  }
};

ScriptingBus::ScriptingBus() = default;

// Defined here because the unique_ptr needs the complete Served to delete it, and the header only
// declares that type.
ScriptingBus::~ScriptingBus() = default;

void ScriptingBus::addApplicationInterface(ApplicationInterface interface) { interfaces_.push_back(std::move(interface)); }

// Takes the new connection into service and gives up the old one first, so that its path and name
// are free again. On any failure the argument is destroyed on return, which undoes what was
// registered so far, and nothing is being served.
base::Error ScriptingBus::serve(std::unique_ptr<Served> served) {
  served_.reset();
  if (!served->connection.isConnected()) return base::New("scripting: no bus to serve on");
  // SubPath hands every path below the application's to the tree as well. The path comes before
  // the name, so whoever sees the name appear finds the objects already answering.
  if (!served->connection.registerVirtualObject(text(kApplicationPath), &served->tree, QDBusConnection::SubPath))
    return base::New("scripting: the application's path is taken");
  served->registered = true;
  if (!served->connection.registerService(text(kScriptingServiceName)))
    return base::Errorf("scripting: unable to take the bus name %s: %s", kScriptingServiceName,
                        served->connection.lastError().message().toStdString());
  served_ = std::move(served);
  return {};
}

base::Error ScriptingBus::serveOnSessionBus() {
  auto served = std::make_unique<Served>(&interfaces_);
  served->connection = QDBusConnection::sessionBus();
  return serve(std::move(served));
}

base::Error ScriptingBus::serveOnBus(const std::string& address) {
  static int connections = 0;
  auto served = std::make_unique<Served>(&interfaces_);
  // The name must differ each time, because the library hands back the existing connection for a
  // name already in use. The new one is opened while the old is still held, and serve() then
  // closes the old one by its name. The first is numbered 1.
  served->privateName = text("kivo.tarnwick.scripting." + std::to_string(++connections));
  served->connection = QDBusConnection::connectToBus(text(address), served->privateName);
  return serve(std::move(served));
}

}  // namespace app::scripting
