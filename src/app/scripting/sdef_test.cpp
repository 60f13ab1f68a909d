/*
 * Checks the scripting definition reader against kClasses, a small definition written here, while
 * the last test reads the application's own definition. The other tests put kClasses in place
 * through a Resources object, take the reader from it and ask by run-time class name. Several
 * failures are visible only in the log, so some tests capture its lines and compare their text and
 * number. The expected values follow from the order and inheritance of the classes in kClasses, so
 * an edit to that text can change several tests at once.
 */
#include "app/scripting/sdef.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "app/scripting/scripting_testing.h"
#include "base/build_path_testing.h"
#include "local/local_testing.h"
#include "specification/enumerations.h"

namespace app::scripting {
namespace {

using testing::Definition;
using testing::Resources;

// The order and the odd parts matter. "derived" declares "name" again with another type and an
// attribute of a foreign namespace. "one" and "one twin" have the same constant, which makes a
// tie, and "two" adds a second constant. "holder" binds another prefix, y, to the specification
// namespace and gives its types both as an attribute and as a child. The enumerators have codes of
// four, three and five characters.
const std::string kClasses = Definition(R"(
<class name="base" code="Tbas"><cocoa class="KIVOQKScriptDynamicBase"/>
  <property name="name" code="pnam" type="text" access="r" qk:get="base.name"><cocoa key="name"/></property>
  <property name="Enabled" code="Tenb" type="boolean" qk:specname="Enabled"><cocoa key="enabled"/></property>
  <property name="kind" code="Tknd" type="kind" qk:specname="type"><cocoa key="type"/></property>
</class>
<class name="derived" inherits="base"><cocoa class="KIVOQKScriptDynamicDerived"/>
  <property name="name" type="integer" xmlns:other="elsewhere" other:set="ignored"
            qk:get="derived.name" qk:observe="derived.other"><cocoa key="name"/></property>
</class>
<class name="one" inherits="base"><cocoa class="KIVOQKScriptDynamicOne"/>
  <property name="type" type="text"><cocoa key="type" string-value="a"/></property></class>
<class name="one twin" inherits="base"><cocoa class="KIVOQKScriptDynamicOneTwin"/>
  <property name="type" type="text"><cocoa key="type" string-value="a"/></property></class>
<class name="two" inherits="base"><cocoa class="KIVOQKScriptDynamicTwo"/>
  <property name="type" type="text"><cocoa key="type" string-value="a"/></property>
  <property name="flavour" type="text"><cocoa key="flavour" string-value="x"/></property></class>
<class name="other" inherits="base"><cocoa class="KIVOQKScriptDynamicOther"/>
  <property name="type" type="text"><cocoa key="type" string-value="b"/></property></class>
<class name="holder" xmlns:y="kivo.specification"><cocoa class="KIVOQKScriptDynamicHolder"/>
  <element type="base"><cocoa key="items"/></element>
  <element><type type="date" list="yes"/><cocoa key="dates"/></element>
  <property name="id" type="text" y:unique="true" access="r"><cocoa key="uniqueID"/></property>
  <property name="mystery" type="nowhere"><cocoa key="mystery"/></property>
</class>
<enumeration name="kind">
  <enumerator name="alpha" code="Kalp"/><enumerator name="short" code="Ksh"/><enumerator name="long" code="Klong"/>
</enumeration>)");

TEST(ScriptSDEF, DescribesPropertiesFromTheMostDerivedClass) {
  Resources resources(kClasses);
  KIVOQKScriptSDEF& sdef = resources.sdef();

  auto heirachy = sdef.classHeirachyForClass("KIVOQKScriptDynamicDerived");
  ASSERT_TRUE(heirachy);
  ASSERT_EQ(heirachy->size(), 2u);
  EXPECT_STREQ((*heirachy)[0].attribute("name").value(), "derived");
  EXPECT_STREQ((*heirachy)[1].attribute("name").value(), "base");
  // "name" comes twice because both classes declare it. The derived one is first, so a search that
  // stops at the first match finds the override.
  EXPECT_EQ(sdef.propertyNamesFromHeirachy(*heirachy),
            (std::vector<std::string>{"name", "name", "enabled", "type"}));

  const PropertyDescription* name = sdef.descriptionOfProperty("name", "KIVOQKScriptDynamicDerived");
  ASSERT_NE(name, nullptr);
  // The redeclaration stands alone: the base's access "r" is not merged in, the foreign "set" is
  // left out, and the explicit "observe" is kept instead of a copy of "get".
  EXPECT_EQ(name->entries, (std::vector<std::pair<std::string, std::string>>{
                               {"kvo", "name"}, {"name", "name"}, {"get", "derived.name"}, {"observe", "derived.other"}}));
  EXPECT_EQ(name->type, ScriptingType{"integer"});
  // The base's own: access, and "observe" taken from "get".
  const PropertyDescription* baseName = sdef.descriptionOfProperty("name", "KIVOQKScriptDynamicBase");
  ASSERT_NE(baseName, nullptr);
  EXPECT_EQ(baseName->entries, (std::vector<std::pair<std::string, std::string>>{
                                   {"kvo", "name"}, {"access", "r"}, {"name", "name"}, {"get", "base.name"},
                                   {"observe", "base.name"}}));
  // Inherited: only the base declares it. The lookup goes by the property key "type", not by the
  // script name "kind". The declared type is the name of an enumeration, so the result is that
  // pair.
  const PropertyDescription* kind = sdef.descriptionOfProperty("type", "KIVOQKScriptDynamicDerived");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->type, (ScriptingType{"enumeration", "kind"}));
  EXPECT_EQ(*kind->get("specname"), "type");
  // Cached per class, even when empty.
  EXPECT_EQ(&sdef.propertyDescriptionsForClass("KIVOQKScriptDynamicDerived")->at("name"), name);
  EXPECT_TRUE(sdef.cachedClassHeirachyForClass().contains("KIVOQKScriptDynamicDerived"));
}

TEST(ScriptSDEF, TypesOfElementsAndProperties) {
  Resources resources(kClasses);
  KIVOQKScriptSDEF& sdef = resources.sdef();
  local::testing::LogLines log;
  // Pass only keys that the holder class declares, as the returned pointer is dereferenced at
  // once.
  auto type = [&](const std::string& key) { return sdef.descriptionOfProperty(key, "KIVOQKScriptDynamicHolder")->type; };
  // An element stands for many objects, so its type is wrapped in "array". The script class "base"
  // is turned into its run-time class name.
  EXPECT_EQ(type("items"), (ScriptingType{"array", "class", "KIVOQKScriptDynamicBase"}));
  // Two wrappings: one from list="yes" and one because it is an element, so a date ends up two
  // arrays deep.
  EXPECT_EQ(type("dates"), (ScriptingType{"array", "array", "date"}));
  EXPECT_EQ(type("uniqueID"), ScriptingType{"string"});
  EXPECT_EQ(type("mystery"), ScriptingType{"nowhere"});
  // A type that is not known keeps its name and is logged. The descriptions are built for the
  // whole class and cached, so four questions leave one line.
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"[SDEF] Can not describe type 'nowhere'"}));

  // The node is only a handle into this document, which must outlive its use. The log line carries
  // the element's XML, so it can be found in a large definition.
  pugi::xml_document untyped;
  untyped.load_string("<property name=\"x\"><cocoa key=\"x\"/></property>");
  EXPECT_FALSE(sdef.typeWithDescribingElement(untyped.first_child()));
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "Missing SDEF type information for: <property name=\"x\"><cocoa key=\"x\"/></property>"}));
}

TEST(ScriptSDEF, UniqueAndConstantProperties) {
  Resources resources(kClasses);
  KIVOQKScriptSDEF& sdef = resources.sdef();
  // The mark is written with the prefix y here, so this also shows that the namespace decides and
  // not the usual prefix.
  EXPECT_EQ(sdef.uniquePropertyForClass("KIVOQKScriptDynamicHolder"), "uniqueID");
  EXPECT_EQ(sdef.cachedUniquePropertyForClass().at("KIVOQKScriptDynamicHolder"), "uniqueID");
  EXPECT_EQ(sdef.uniquePropertyForClass("KIVOQKScriptDynamicBase"), std::nullopt);
  // A miss is not remembered: the next call searches again.
  EXPECT_FALSE(sdef.cachedUniquePropertyForClass().contains("KIVOQKScriptDynamicBase"));
  // The base declares "type" too, but without a fixed value, so it does not replace the derived
  // class's "a".
  EXPECT_EQ(*sdef.constantPropertiesForClass("KIVOQKScriptDynamicTwo"),
            (std::map<std::string, std::string>{{"flavour", "x"}, {"type", "a"}}));

  // A class the document does not declare: nothing, and no failure.
  const std::string none = "KIVOQKScriptDynamicNone";
  EXPECT_EQ(sdef.classHeirachyForClass(none)->size(), 0u);
  // An empty hierarchy counts as success, so the results are empty maps and not null, and can be
  // dereferenced.
  EXPECT_TRUE(sdef.propertyDescriptionsForClass(none)->empty());
  EXPECT_TRUE(sdef.constantPropertiesForClass(none)->empty());
  EXPECT_EQ(sdef.uniquePropertyForClass(none), std::nullopt);
}

TEST(ScriptSDEF, ChoosesTheSubclassByItsConstants) {
  Resources resources(kClasses);
  KIVOQKScriptSDEF& sdef = resources.sdef();
  struct Case {
    local::Dictionary properties;
    std::string chosen;
  };
  const std::string base = "KIVOQKScriptDynamicBase";
  // All constants of a subclass must match. With type "a" and flavour "x", One matches by one
  // constant and Two by two, so Two wins. With flavour "y", Two drops out and One is left. The
  // integer 1 matches no text constant, and "name" is no subclass's constant, so both give the
  // base.
  std::vector<Case> cases = {
      {{}, base},
      {{{"type", std::string("a")}}, "KIVOQKScriptDynamicOne"},  // ties go to the first in the document
      {{{"type", std::string("a")}, {"flavour", std::string("x")}}, "KIVOQKScriptDynamicTwo"},
      {{{"type", std::string("a")}, {"flavour", std::string("y")}}, "KIVOQKScriptDynamicOne"},
      {{{"type", std::string("b")}}, "KIVOQKScriptDynamicOther"},
      {{{"type", std::string("c")}}, base},
      {{{"type", int64_t{1}}}, base},
      {{{"name", std::string("a")}}, base},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sdef.classForProperties(c.properties, base), c.chosen) << local::Describe(c.properties);
  // Only direct subclasses are tried.
  EXPECT_EQ(sdef.classForProperties({{"type", std::string("a")}}, "KIVOQKScriptDynamicHolder"),
            "KIVOQKScriptDynamicHolder");
}

TEST(ScriptSDEF, RenamesTheDaemonsFields) {
  Resources resources(kClasses);
  KIVOQKScriptSDEF& sdef = resources.sdef();
  const std::string base = "KIVOQKScriptDynamicBase";
  // The definition calls the first field "Enabled", which is absent here, so its lower-case form
  // "enabled" is taken. "name" has no specname and goes by its own name.
  local::Dictionary raw{{"enabled", true}, {"type", std::string("a")}, {"name", std::string("n")},
                        {"unknown", std::string("dropped")}};
  EXPECT_EQ(local::Describe(sdef.kvoPropertiesFromRawProperties(raw, base)),
            R"({"enabled":true,"name":"n","type":"a"})");
  // The daemon's own name first, its lower case only in its place.
  raw["Enabled"] = false;
  // Both spellings are now present, true under "enabled" and false under "Enabled", and the false
  // must win.
  EXPECT_EQ(local::Describe(sdef.kvoPropertiesFromRawProperties(raw, base)),
            R"({"enabled":false,"name":"n","type":"a"})");
}

TEST(ScriptSDEF, EnumerationCodes) {
  Resources resources(kClasses);
  KIVOQKScriptSDEF& sdef = resources.sdef();
  local::testing::LogLines log;
  // The first character fills the top byte: K is 0x4b, a is 0x61, l is 0x6c and p is 0x70.
  const uint32_t alpha = 0x4b616c70;  // "Kalp"
  EXPECT_EQ(sdef.osTypeForValue("alpha", "kind"), alpha);
  EXPECT_EQ(sdef.stringValueForOSType(alpha, "kind"), "alpha");
  EXPECT_EQ(sdef.stringValueForNumber(int64_t{alpha}, "kind"), "alpha");
  EXPECT_TRUE(log.Take().empty());

  // Three and five characters are both refused with 0 and one line each.
  EXPECT_EQ(sdef.osTypeForValue("short", "kind"), 0u);
  EXPECT_EQ(sdef.osTypeForValue("long", "kind"), 0u);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"OSA enumeration code 'Ksh' is malformed; must be 4 characters.",
                                                  "OSA enumeration code 'Klong' is malformed; must be 4 characters."}));
  // With no such enumerator there are two lines: the query that found nothing, then the empty code
  // that came of it.
  EXPECT_EQ(sdef.osTypeForValue("gamma", "kind"), 0u);
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("SDEF query failed: //enumeration[@name='kind']/enumerator[@name='gamma']"))
      << lines[0];
  EXPECT_EQ(lines[1], "OSA enumeration code '' is malformed; must be 4 characters.");
  // A well-formed code that no enumerator has gives none, and so does 0, the value of a failed
  // lookup.
  EXPECT_EQ(sdef.stringValueForOSType(*osTypeFromString("Kzzz"), "kind"), std::nullopt);
  EXPECT_EQ(sdef.stringValueForOSType(0, "kind"), std::nullopt);

  EXPECT_EQ(KIVOQKScriptSDEF::quoteForXPath("it's"), "it\\'s");
}

TEST(ScriptSDEF, LoadingFailsUntilTheDocumentIsThere) {
  Resources resources(kClasses);
  struct Case {
    std::string info, document, line;
  };
  const std::string named = "<key>OSAScriptingDefinition</key><string>Test.sdef</string>";
  // Each case breaks one stage of loading: no entry, an entry for an absent file, a name that
  // climbs out of the folder (reported as a missing file), and a document that does not parse.
  std::vector<Case> cases = {
      {"<key>CFBundleName</key><string>Tarnwick</string>", kClasses, "missing OSAScriptingDefinition in Info.plist"},
      {"<key>OSAScriptingDefinition</key><string>Nope.sdef</string>", kClasses,
       "missing OSAScriptingDefinition file: Nope.sdef"},
      {"<key>OSAScriptingDefinition</key><string>../Test.sdef</string>", kClasses,
       "missing OSAScriptingDefinition file: ../Test.sdef"},
      {named, "<dictionary><class></dictionary>", "unable to read SDEF: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    resources.Write("Info.plist", testing::InfoPlist(c.info));
    resources.Write("Test.sdef", c.document);
    resources.Use();
    local::testing::LogLines log;
    EXPECT_EQ(KIVOQKScriptSDEF::sharedSDEF(), nullptr);
    // The second call shows that a failure is not kept: it tries again and logs again, hence two
    // lines below.
    EXPECT_EQ(KIVOQKScriptSDEF::sharedSDEF(), nullptr);
    auto lines = log.Take();
    ASSERT_EQ(lines.size(), 2u) << "one line per attempt";
    // Only the start is compared, so a case need not spell out the detail that may follow.
    EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
    // Mended: the next call reads it.
    resources.Write("Info.plist", testing::InfoPlist(named));
    resources.Write("Test.sdef", kClasses);
    // This success is kept by the shared reader. The next case expects null again, so it depends
    // on the setup at the top of the loop to drop it.
    EXPECT_NE(KIVOQKScriptSDEF::sharedSDEF(), nullptr);
  }
}

// The application's own definition names every trigger kind of the model,
// in its order: a kind added to the model without its enumerator there has
// no type in scripts, and nothing else fails.
TEST(ScriptSDEF, TheTriggerTypeEnumerationIsTheModelsKinds) {
  const std::string path = std::string(QK_APP_RESOURCES) + "/Tarnwick.sdef";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(path.c_str())) << path;
  // The document is queried directly, without the reader. No match gives a null node, which the
  // assertion below reports.
  pugi::xml_node enumeration = doc.select_node("//enumeration[@name='trigger type']").node();
  ASSERT_TRUE(enumeration) << path << " has no enumeration \"trigger type\"";
  std::vector<std::string> names;
  // An enumerator without a name adds an empty string, so it shows up as a difference instead of
  // being passed over.
  for (pugi::xml_node e : enumeration.children("enumerator")) names.emplace_back(e.attribute("name").value());
  EXPECT_EQ(names, specification::TriggerType{}.AllStrings())
      << "src/app/resources/Tarnwick.sdef's enumeration \"trigger type\" must list the kinds of TriggerType "
         "(model/specification/enumerations.yaml)";
}

}  // namespace
}  // namespace app::scripting
