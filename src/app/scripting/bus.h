// The scripting interface on the session bus. Under the application's bus
// name "kivo.tarnwick.standard", every scriptable object's path (the
// application at "/kivo/tarnwick/standard", the others below it) serves the
// interface "kivo.tarnwick.Scripting":
//
//   Get(s key) → v                          the get command
//   Set(s key, v value)                      the set command
//   Perform(s command, a{sv} arguments) → v  a command of the definition,
//                                            arguments by their keys
//
//   gdbus call --session --dest kivo.tarnwick.standard
//     --object-path /kivo/tarnwick/standard/connection/scheduler
//     --method kivo.tarnwick.Scripting.Get enabled
//
// Each call runs as the current scripting command; a command that fails
// answers the error "kivo.tarnwick.Scripting.Error" with its number, a
// space and its text. Values go as the definition types them: boolean b,
// integer i, real d, text s, date s (RFC 3339, UTC, whole seconds), an
// object o (its path), a list av, an enumeration its enumerator's name s, a
// record a{sv}; nothing is the empty list. Incoming values are converted by
// the definition's type first (RFC 3339 text to a date, an enumerator's
// name to its code, a path to its object). Introspection lists each
// object's children. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripting/sdef.h"
#include "app/scripting/support.h"
#include "base/error.h"

class QDBusConnection;
class QDBusMessage;
class QVariant;

namespace app::scripting {

inline constexpr std::string_view kScriptingServiceName = "kivo.tarnwick.standard";
inline constexpr std::string_view kScriptingInterface = "kivo.tarnwick.Scripting";
inline constexpr std::string_view kScriptingErrorName = "kivo.tarnwick.Scripting.Error";

class ScriptingBus {
 public:
  ScriptingBus();
  ~ScriptingBus();
  ScriptingBus(const ScriptingBus&) = delete;
  ScriptingBus& operator=(const ScriptingBus&) = delete;

  // Another interface at the application's own path (the desktop's
  // application interface): its introspection (an <interface> element)
  // and the handler of its method calls, which sends the reply. Added
  // before serving.
  struct ApplicationInterface {
    std::string name;
    std::string introspection;
    std::function<void(const QDBusMessage& call, const QDBusConnection& connection)> handler;
  };
  void addApplicationInterface(ApplicationInterface interface);

  // Serves the objects and takes the bus name: on the session bus, or on
  // the bus at an address.
  base::Error serveOnSessionBus();
  base::Error serveOnBus(const std::string& address);

 private:
  struct Served;
  base::Error serve(std::unique_ptr<Served> served);
  std::unique_ptr<Served> served_;
  std::vector<ApplicationInterface> interfaces_;
};

// A scripting value in the bus's form, as its type says.
QVariant toBus(const Value& value, const ScriptingType& type);
// An incoming value read as the definition's type; none when it cannot be
// (the call is refused then: no value stands in for it).
std::optional<Value> fromBus(const QVariant& given, const ScriptingType& type);

}  // namespace app::scripting
