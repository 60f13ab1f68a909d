// Test helpers of the scripting interface: a resources folder holding an
// Info.plist and a scripting definition, made the application's for the
// life of the helper (the shared reader and the classes made from an
// earlier definition are dropped).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/scripting/sdef.h"
#include "app/scripting/support.h"

namespace app::scripting::testing {

// A definition document around the given body, with the namespace of the
// definition's own attributes bound to "qk".
inline std::string Definition(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<dictionary xmlns:qk=\"kivo.specification\"><suite name=\"Test\" code=\"Test\">\n" +
         body + "\n</suite></dictionary>\n";
}

inline std::string InfoPlist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
         "</dict></plist>\n";
}

// A small interface: a connection whose property "store" is an object
// class with a read-write boolean, a read-only integer and commands, an
// event structure with a unique identifier, a date, an enumeration and
// triggers (one subclass told apart by a constant), and a workshop that
// keeps events.
inline std::string StoreDefinition() {
  return Definition(R"(
<class name="application"><cocoa class="KIVOQKScriptApplication"/>
  <property name="connection" type="connection"><cocoa key="connection"/></property>
  <property name="workshop" type="workshop"><cocoa key="workshop"/></property>
</class>
<class name="connection"><cocoa class="KIVOQKScriptClassConnection"/>
  <property name="name" type="text"><cocoa key="name"/></property>
  <property name="store" type="store"><cocoa key="store"/></property>
  <responds-to command="authenticate"><cocoa method="handleAuthenticateCommand:"/></responds-to>
</class>
<class name="workshop"><cocoa class="KIVOQKScriptClassWorkshop"/>
  <element type="event"><cocoa key="KIVOQKScriptDynamicEvent"/></element>
  <responds-to command="empty"><cocoa method="handleEmptyCommand:"/></responds-to>
</class>
<class name="store"><cocoa class="KIVOQKScriptDynamicStore"/>
  <element type="event" qk:get="store.events"><cocoa key="events"/></element>
  <property name="enabled" type="boolean" qk:get="store.enabled" qk:set="store.setenabled" qk:parameter="enabled">
    <cocoa key="enabled"/></property>
  <property name="count" type="integer" qk:get="store.count"><cocoa key="count"/></property>
  <responds-to command="find"><cocoa method="find:"/></responds-to>
  <responds-to command="look"><cocoa method="look:"/></responds-to>
</class>
<class name="event"><cocoa class="KIVOQKScriptDynamicEvent"/>
  <property name="id" type="text" qk:specname="uniqueID" qk:unique="true"><cocoa key="uniqueID"/></property>
  <property name="title" type="text" qk:specname="name"><cocoa key="name"/></property>
  <property name="when" type="date"><cocoa key="when"/></property>
  <property name="kind" type="kind"><cocoa key="kind"/></property>
  <property name="first" type="trigger"><cocoa key="first"/></property>
  <property name="origin" type="text"><cocoa key="originKey" string-value="daemon"/></property>
  <element type="trigger"><cocoa key="triggers"/></element>
</class>
<class name="trigger"><cocoa class="KIVOQKScriptDynamicTrigger"/>
  <property name="type" type="text"><cocoa key="type"/></property>
  <property name="note" type="text"><cocoa key="note"/></property>
</class>
<class name="once trigger" inherits="trigger"><cocoa class="KIVOQKScriptDynamicTriggerOnce"/>
  <property name="type" type="text"><cocoa key="type" string-value="once"/></property>
</class>
<enumeration name="kind"><enumerator name="alpha" code="Kalp"/><enumerator name="beta" code="Kbet"/></enumeration>
<command name="authenticate"><direct-parameter type="connection"/><result type="boolean"/></command>
<command name="empty"><direct-parameter type="workshop"/></command>
<command name="find" qk:request="store.find"><direct-parameter type="store"/>
  <parameter name="named" type="text"><cocoa key="name"/></parameter>
  <parameter name="at" type="date" qk:specname="date"><cocoa key="at"/></parameter>
  <parameter name="kind" type="kind"><cocoa key="kind"/></parameter>
  <result type="event"/></command>
<command name="look" qk:request="store.look"><direct-parameter type="store"/></command>
<command name="look" qk:request="store.lookagain"><direct-parameter type="store"/></command>)");
}

class Resources {
 public:
  // A folder whose Info.plist names "Test.sdef", holding document.
  explicit Resources(const std::string& document) {
    char tmpl[] = "/tmp/qk-scripting.XXXXXX";
    dir = ::mkdtemp(tmpl);
    Write("Info.plist", InfoPlist("<key>OSAScriptingDefinition</key><string>Test.sdef</string>"));
    Write("Test.sdef", document);
    Use();
  }
  ~Resources() {
    KIVOQKScriptSDEF::resetSharedSDEF();
    RuntimeClasses::resetCreatedClasses();
    std::filesystem::remove_all(dir);
  }
  void Write(const std::string& name, const std::string& content) const { std::ofstream(dir + "/" + name) << content; }
  // Makes the folder the application's, its definition read anew.
  void Use() const {
    ResourcesFolder.Set(dir);
    KIVOQKScriptSDEF::resetSharedSDEF();
    RuntimeClasses::resetCreatedClasses();
  }
  KIVOQKScriptSDEF& sdef() const { return *KIVOQKScriptSDEF::sharedSDEF(); }

  std::string dir;
};

}  // namespace app::scripting::testing
