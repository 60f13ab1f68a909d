/*
 * Runs a whole launch from a scripting definition and checks what it leaves behind: runtime
 * classes, the connection and workshop objects, their paths, and the log lines for classes that
 * cannot be made. A definition is installed through testing::Resources first, then a delegate is
 * built and applicationWillFinishLaunching() called, and only after that are classes looked up by
 * name and objects by path. Classes and paths are found through static functions, so the launch is
 * checked from the delegate and from these global lookups, which must agree.
 */
#include "app/scripting/application_delegate.h"

#include <gtest/gtest.h>

#include "app/scripting/scripting_testing.h"
#include "local/local_testing.h"

namespace app::scripting {
namespace {

TEST(ScriptLaunch, CreatesTheDefinitionsClassesAndTheTwoObjects) {
  // Declared before the delegate and so destroyed after it: the definition stays installed for the
  // delegate's whole life.
  testing::Resources resources(testing::StoreDefinition());
  KIVOQKScriptApplicationDelegate delegate;
  EXPECT_TRUE(delegate.orderedConnections().empty()) << "before launch";
  delegate.applicationWillFinishLaunching();

  ClassRef store = RuntimeClasses::classFromString("KIVOQKScriptDynamicStore");
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->isKindOf("KIVOQKScriptObject")) << "the type of a connection property is an object class";
  // One entry per command it responds to, each handing it to the one handler.
  EXPECT_EQ(store->methods.size(), 2u);
  EXPECT_TRUE(store->method("find:") && store->method("look:"));
  ClassRef once = RuntimeClasses::classFromString("KIVOQKScriptDynamicTriggerOnce");
  ASSERT_TRUE(once);
  // Inheritance in the definition has to become inheritance between runtime classes, so the chain
  // is followed link by link through base.
  EXPECT_EQ(once->base->name, "KIVOQKScriptDynamicTrigger");
  EXPECT_EQ(once->base->base->name, "KIVOQKScriptDynamic");

  auto connection = delegate.connection();
  ASSERT_TRUE(connection);
  EXPECT_EQ(delegate.orderedConnections().size(), 1u);
  EXPECT_EQ(connection->objectSpecifier()->path(), "/kivo/tarnwick/standard/connection");
  // Compares pointers: the path must lead to the very object the delegate holds, not to an equal
  // one.
  EXPECT_EQ(ObjectSpecifier::evaluate("/kivo/tarnwick/standard/connection"), connection);
  EXPECT_EQ(*connection->valueForKey("name").as<std::string>(), "local computer");
  EXPECT_EQ(*connection->valueForKey("authenticated").as<bool>(), true);
  ASSERT_EQ(connection->dynamicProperties().size(), 1u);
  auto object = connection->dynamicProperties().at("store");
  EXPECT_EQ(object->runtimeClassName(), "KIVOQKScriptDynamicStore");
  EXPECT_EQ(ObjectSpecifier::evaluate("/kivo/tarnwick/standard/connection/store"), object);
  EXPECT_EQ(object->connectionFromContainer(), connection->connection());

  ASSERT_TRUE(delegate.workshop());
  EXPECT_EQ(KIVOQKScriptClassWorkshop::sharedWorkshop(), delegate.workshop().get());
  EXPECT_EQ(delegate.workshop()->dynamicElements().size(), 1u);
  EXPECT_EQ(delegate.application()->valueForKey("workshop").object(), delegate.workshop());
  // The comparison includes the order, connection before workshop.
  EXPECT_EQ(ObjectSpecifier::childNames("/kivo/tarnwick/standard"), (std::vector<std::string>{"connection", "workshop"}));
}

TEST(ScriptLaunch, LogsWhatItCannotCreate) {
  struct Case {
    std::string body;
    std::vector<std::string> lines;
  };
  // The second case lets two properties of the connection use different definition classes that
  // share one runtime class name, so the second creation fails. The part inherits from a class
  // that was made as an object, not as a structure, and the orphan from one that is not defined;
  // both report a missing parent structure.
  std::vector<Case> cases = {
      // No connection class: every candidate is a structure.
      {R"(<class name="store"><cocoa class="KIVOQKScriptDynamicStore"/></class>
          <class name="store again"><cocoa class="KIVOQKScriptDynamicStore"/></class>)",
       {"unable to create structure: KIVOQKScriptDynamicStore"}},
      {R"(<class name="connection"><cocoa class="KIVOQKScriptClassConnection"/>
            <property name="a" type="store"><cocoa key="a"/></property><property name="b" type="store two"><cocoa key="b"/></property></class>
          <class name="store"><cocoa class="KIVOQKScriptDynamicStore"/></class>
          <class name="store two"><cocoa class="KIVOQKScriptDynamicStore"/></class>
          <class name="part" inherits="store"><cocoa class="KIVOQKScriptDynamicPart"/></class>
          <class name="orphan" inherits="nobody"><cocoa class="KIVOQKScriptDynamicOrphan"/></class>)",
       {"unable to create object: KIVOQKScriptDynamicStore",
        "unable to create structure 'KIVOQKScriptDynamicPart', missing parent structure: ",
        "unable to create structure 'KIVOQKScriptDynamicOrphan', missing parent structure: "}},
  };
  for (const Case& c : cases) {
    testing::Resources resources(testing::Definition(c.body));
    KIVOQKScriptApplicationDelegate delegate;
    // Capturing starts just before the launch, so the comparison below covers the launch's lines
    // alone, in their order.
    local::testing::LogLines log;
    delegate.applicationWillFinishLaunching();
    EXPECT_EQ(log.Take(), c.lines);
    // The refused duplicate leaves the class that was created first under this name in place.
    EXPECT_TRUE(RuntimeClasses::classFromString("KIVOQKScriptDynamicStore"));
    ASSERT_TRUE(delegate.connection() && delegate.workshop()) << "launch goes on";
  }
  // Without the connection class the store is a structure.
  {
    testing::Resources resources(testing::Definition(cases[0].body));
    KIVOQKScriptApplicationDelegate delegate;
    delegate.applicationWillFinishLaunching();
    EXPECT_FALSE(RuntimeClasses::classFromString("KIVOQKScriptDynamicStore")->isKindOf("KIVOQKScriptObject"));
    // The delegate still makes its connection object, but with no connection class in the
    // definition there are no properties to fill.
    EXPECT_TRUE(delegate.connection()->dynamicProperties().empty());
  }
}

TEST(ScriptLaunch, TheWorkshopNumbersWhatItKeeps) {
  testing::Resources resources(testing::StoreDefinition());
  KIVOQKScriptApplicationDelegate delegate;
  delegate.applicationWillFinishLaunching();
  KIVOQKScriptClassWorkshop& workshop = *delegate.workshop();
  auto event = [](std::string id) {
    return KIVOQKScriptDynamic::instanceOfClass("KIVOQKScriptDynamicEvent", {{"uniqueID", std::move(id)}});
  };
  auto a = event("a"), b = event("b");
  workshop.addDynamic(a);
  workshop.addDynamic(b);
  // The last part of the path is the position in the list for that class: a was appended first and
  // gets 0, b gets 1.
  EXPECT_EQ(a->objectSpecifier()->path(), "/kivo/tarnwick/standard/workshop/KIVOQKScriptDynamicEvent/0");
  EXPECT_EQ(b->objectSpecifier()->path(), "/kivo/tarnwick/standard/workshop/KIVOQKScriptDynamicEvent/1");
  EXPECT_EQ(ObjectSpecifier::childNames("/kivo/tarnwick/standard/workshop/KIVOQKScriptDynamicEvent"),
            (std::vector<std::string>{"0", "1"}));

  // A class without a list files nothing.
  auto trigger = KIVOQKScriptDynamic::instanceOfClass("KIVOQKScriptDynamicTrigger", {{"note", std::string("n")}});
  workshop.addDynamic(trigger);
  EXPECT_EQ(trigger->objectSpecifier(), nullptr);
  EXPECT_EQ(workshop.valueForKey("KIVOQKScriptDynamicEvent").as<List>()->size(), 2u);

  // Replacing the list renumbers from 0 at the next append.
  workshop.setValueForKey(List{Value::Object(b)}, "KIVOQKScriptDynamicEvent");
  local::testing::LogLines log;
  // The replaced list no longer holds a, yet a still carries the path ending in 0 from its first
  // append. That old path is what the debug line quotes, and the append goes ahead all the same.
  workshop.addDynamic(a);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"DEBUG: Adding object to workshop with existing objectSpecifier: "
                                                  "/kivo/tarnwick/standard/workshop/KIVOQKScriptDynamicEvent/0"}));
  // The list is now b, a, so b moves from 1 to 0 and a from 0 to 1: numbers follow the position,
  // not the order of first adding.
  EXPECT_EQ(b->objectSpecifier()->path(), "/kivo/tarnwick/standard/workshop/KIVOQKScriptDynamicEvent/0");
  EXPECT_EQ(a->objectSpecifier()->path(), "/kivo/tarnwick/standard/workshop/KIVOQKScriptDynamicEvent/1");

  // Emptying must clear the specifiers too. The test's own pointers keep a and b alive, and they
  // would otherwise still name places in a list that no longer holds them.
  ScriptCommand empty;
  EXPECT_TRUE(workshop.handleEmptyCommand(empty).isNil());
  EXPECT_TRUE(workshop.valueForKey("KIVOQKScriptDynamicEvent").as<List>()->empty());
  EXPECT_EQ(a->objectSpecifier(), nullptr);
  EXPECT_EQ(b->objectSpecifier(), nullptr);
}

}  // namespace
}  // namespace app::scripting
