/*
 * Exercises the scripting value objects through their whole life: made from raw daemon fields,
 * converted on read, named under a parent, turned back to the daemon's form and copied. Each test
 * runs in a fixture that launches the application delegate against a test definition, so the
 * run-time classes exist before any object is made. The conversion tests call the static functions
 * directly with tables of inputs, while the others work through real events and triggers. Logged
 * lines and the error held by a script command are checked as results too, since many refusals
 * return nothing and are told apart there.
 */
#include "app/scripting/dynamic.h"

#include <gtest/gtest.h>

#include "app/scripting/application_delegate.h"
#include "app/scripting/scripting_testing.h"
#include "base/format.h"
#include "local/local_testing.h"

namespace app::scripting {
namespace {

using base::reflect::Any;

// Members are built in declaration order, so the resources holding the definition exist before the
// delegate is constructed and outlive it on the way down. GoogleTest builds a new fixture for each
// test, so launch runs again for each.
class ValueObjects : public ::testing::Test {
 protected:
  void SetUp() override { delegate.applicationWillFinishLaunching(); }

  // Passes on whatever instanceOfClass returns, which is null for an unknown class, so tests
  // assert the pointer where a null would otherwise be dereferenced. The fields are keyed by
  // property key, such as "uniqueID", not by the daemon's field name.
  static std::shared_ptr<KIVOQKScriptDynamic> Event(local::Dictionary raw) {
    return KIVOQKScriptDynamic::instanceOfClass("KIVOQKScriptDynamicEvent", raw);
  }

  testing::Resources resources{testing::StoreDefinition()};
  KIVOQKScriptApplicationDelegate delegate;
};

TEST_F(ValueObjects, ConvertOnFirstReadAndAgainAfterRemoval) {
  auto event = Event({{"uniqueID", std::string("e1")}, {"kind", std::string("gamma")}, {"extra", int64_t{1}}});
  ASSERT_TRUE(event);
  // Creation converts nothing: both described fields sit in the postponed values, and the
  // converted ones start empty.
  EXPECT_TRUE(event->properties().empty());
  EXPECT_EQ(local::Describe(event->postponedProperties()), R"({"kind":"gamma","uniqueID":"e1"})")
      << "the field no property describes is dropped";

  local::testing::LogLines log;
  // An enumerator the definition lacks converts to 0, logging each time.
  auto conversions = [&] {
    // Take hands over the lines gathered so far and clears them, so each call counts only the
    // conversions since the previous one. That is why the later check expects 1 again and not 2.
    auto lines = log.Take();
    return std::ranges::count_if(lines, [](auto& l) { return l.starts_with("OSA enumeration code"); });
  };
  EXPECT_EQ(*event->valueForKey("kind").integerValue(), 0);
  EXPECT_EQ(*event->valueForKey("kind").integerValue(), 0);
  // Two reads but one logged conversion: the second read was served from the kept value.
  EXPECT_EQ(conversions(), 1);
  // Removal drops the converted value but leaves the raw "gamma" behind, so the next read
  // converts, and logs, once more.
  event->removeValueForPropertyKey("kind");
  EXPECT_EQ(*event->valueForKey("kind").integerValue(), 0);
  EXPECT_EQ(conversions(), 1);
}

TEST_F(ValueObjects, ConstantsUnknownKeysAndUndeclaredProperties) {
  auto trigger = KIVOQKScriptDynamic::instanceOfClass("KIVOQKScriptDynamicTrigger", {{"type", std::string("once")}});
  ASSERT_TRUE(trigger);
  // The raw fields choose the class: "once" matches the constant of a subclass, so that subclass
  // is created although its base was asked for. With "daily" below no subclass matches and the
  // base class itself is used.
  EXPECT_EQ(trigger->runtimeClassName(), "KIVOQKScriptDynamicTriggerOnce");
  auto plain = KIVOQKScriptDynamic::instanceOfClass("KIVOQKScriptDynamicTrigger", {{"type", std::string("daily")}});
  EXPECT_EQ(plain->runtimeClassName(), "KIVOQKScriptDynamicTrigger");

  ScriptCommand command;
  // While the scope lives, errors raised by key handling land in this command, which is how the
  // test can see them.
  ScriptCommand::Scope scope(command);
  // The trigger's "note" is not set, and an event's constant is not a
  // key: nothing, and no error.
  EXPECT_TRUE(trigger->valueForKey("note").isNil());
  EXPECT_TRUE(Event({})->valueForKey("origin").isNil());
  EXPECT_EQ(command.scriptErrorNumber, 0);
  EXPECT_EQ(*trigger->valueForKey("type").as<std::string>(), "once");
  trigger->setScriptingProperties({{"type", std::string("once")}, {"colour", std::string("red")}});
  EXPECT_EQ(command.scriptErrorNumber, kKeySpecifierEvaluationScriptError) << "the standard handling refuses it";
  // Clears the refusal left by the write, so that the message checked next can come only from the
  // read.
  command.setScriptError(0, "");
  EXPECT_TRUE(trigger->valueForKey("colour").isNil());
  EXPECT_EQ(command.scriptErrorString, "The key 'colour' is not known.");

  local::testing::LogLines log;
  EXPECT_EQ(KIVOQKScriptDynamic::instanceOfClass("KIVOQKScriptDynamicNope", {{"type", std::string("x")}}), nullptr);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"Unable to create unknown class: KIVOQKScriptDynamicNope"}));
}

TEST_F(ValueObjects, ConversionsByType) {
  local::testing::LogLines log;
  struct Case {
    Any daemon;
    ScriptingType type;
    std::string inflated;
    std::string line;  // logged, if any
  };
  const uint32_t alpha = *osTypeFromString("Kalp");
  // Unlike read, inflate is lenient with numbers from the daemon: 4294967297 is 2^32 + 1 and comes
  // out as 1, and code 7 passes though no enumerator has it. It is stricter with text, as "1"
  // gives no boolean here while read takes it as true. In a list of texts the number is dropped
  // silently, giving (a), and a date loses its fraction of a second.
  std::vector<Case> cases = {
      {Any(), {"array", "string"}, "()", ""},
      {Any(int64_t{5}), {"array", "string"}, "()", "unexpected type for array.string: number"},
      {Any(local::Array{std::string("a"), int64_t{1}}), {"array", "string"}, "(a)", ""},
      {Any(std::string("alpha")), {"enumeration", "kind"}, std::to_string(alpha), ""},
      {Any(int64_t{7}), {"enumeration", "kind"}, "7", ""},
      {Any(true), {"integer"}, "1", ""},
      {Any(int64_t{4294967297}), {"integer"}, "1", ""},
      {Any(std::string("1")), {"boolean"}, "(null)", ""},
      {Any(std::string("2024-02-03T04:05:06.5Z")), {"date"}, "2024-02-03T04:05:06Z", ""},
      {Any(std::string("tomorrow")), {"date"}, "(null)", "unsupported date property format: tomorrow"},
      {Any(int64_t{1}), {"date"}, "(null)", "unsupported date property type: number"},
      {Any(local::Dictionary{{"a", int64_t{1}}}), {"dictionary"}, R"({"a":1})", ""},
      {Any(std::string("x")), {"nowhere"}, "(null)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(local::Describe(c.daemon));
    EXPECT_EQ(KIVOQKScriptDynamic::inflate(c.daemon, c.type).describe(), c.inflated);
    // Taken once per case, so a line logged by one row cannot be charged to the next. The
    // comparison is with the whole list, so an unexpected extra line fails as well.
    auto lines = log.Take();
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }

  // Back to the daemon's form.
  EXPECT_EQ(*KIVOQKScriptDynamic::deflate(int64_t{alpha}, {"enumeration", "kind"}).As<std::string>(), "alpha");
  // The two directions are not symmetric: 7 inflates to 7, but going back needs an enumerator's
  // name, and no enumerator has that code.
  EXPECT_FALSE(KIVOQKScriptDynamic::deflate(int64_t{7}, {"enumeration", "kind"}).HasValue());
  // Items are converted one by one to the element type, so the number 1 becomes the text "1" and
  // the order is kept.
  EXPECT_EQ(local::Describe(KIVOQKScriptDynamic::deflate(List{std::string("a"), int64_t{1}, std::string("b")},
                                                         {"array", "string"})),
            R"(["a","1","b"])");
  // One unreadable item refuses the whole list, where inflate and the bus form leave out just that
  // item.
  EXPECT_FALSE(KIVOQKScriptDynamic::deflate(List{std::string("a"), local::Dictionary{}}, {"array", "string"}).HasValue())
      << "a list with an item that is no text is no list of texts";
  EXPECT_FALSE(KIVOQKScriptDynamic::deflate(std::string("tomorrow"), {"date"}).HasValue());
  EXPECT_FALSE(KIVOQKScriptDynamic::deflate(std::string("maybe"), {"boolean"}).HasValue());
  EXPECT_EQ(local::Describe(KIVOQKScriptDynamic::deflate(std::string("no"), {"boolean"})), "false");
  // A single value stands for a list of one, so "a" deflates to an array holding it.
  EXPECT_EQ(local::Describe(KIVOQKScriptDynamic::deflate(std::string("a"), {"array", "string"})), R"(["a"])");
  EXPECT_FALSE(KIVOQKScriptDynamic::deflate(2.9, {"integer"}).HasValue()) << "a fractional real is no integer";
}

// What a script gives reads as a number one way whatever the type: every
// kind of value against every type that reads numbers. "-" is a refusal.
TEST_F(ValueObjects, NumbersReadOneWayForEveryType) {
  // The four characters are ASCII, so the top bit of the packed code is clear and it fits a signed
  // 32-bit integer. That is why the integer column can expect the code itself.
  const uint32_t alpha = *osTypeFromString("Kalp");
  // The same number has two printed forms: plain digits as an integer, exponent form as a real.
  // The text column depends on which kind was given, so int64_t{alpha} expects the first and the
  // double the second.
  const std::string code = std::to_string(alpha), realCode = base::Sprintf("%v", static_cast<double>(alpha));
  struct Case {
    Value given;
    // Expected results as the helper below prints them. Quotes mark a result that is a text, so
    // '0' and 0 are different outcomes.
    std::string boolean, integer, real, text, kind;
  };
  // The rows sit on the edges of the rules. 2147483647 and -2147483648 are the last values that
  // read as integers; one step further is refused, though it still reads as a real. "1e3" is a
  // real, 1000, but no integer, because an integer's text must be decimal digits. Hexadecimal,
  // "inf" and "NaN" are refused even as reals, although the C library's parser would accept them.
  // Surrounding spaces are ignored when a number or boolean is read, but kept when the type is
  // text.
  const std::vector<Case> cases = {
      {true, "true", "-", "-", "-", "-"},
      {false, "false", "-", "-", "-", "-"},
      {int64_t{0}, "false", "0", "0", "'0'", "-"},
      {int64_t{1}, "true", "1", "1", "'1'", "-"},
      {int64_t{2}, "-", "2", "2", "'2'", "-"},
      {int64_t{-3}, "-", "-3", "-3", "'-3'", "-"},
      {int64_t{alpha}, "-", code, realCode, "'" + code + "'", code},
      {int64_t{2147483647}, "-", "2147483647", "2.147483647e+09", "'2147483647'", "-"},
      {int64_t{2147483648}, "-", "-", "2.147483648e+09", "'2147483648'", "-"},
      {int64_t{-2147483648}, "-", "-2147483648", "-2.147483648e+09", "'-2147483648'", "-"},
      {int64_t{-2147483649}, "-", "-", "-2.147483649e+09", "'-2147483649'", "-"},
      {0.0, "false", "0", "0", "'0'", "-"},
      {1.0, "true", "1", "1", "'1'", "-"},
      {2.5, "-", "-", "2.5", "'2.5'", "-"},
      {0.5, "-", "-", "0.5", "'0.5'", "-"},
      {3600.0, "-", "3600", "3600", "'3600'", "-"},
      {static_cast<double>(alpha), "-", code, realCode, "'" + realCode + "'", code},
      {5e9, "-", "-", "5e+09", "'5e+09'", "-"},
      {std::string("3600"), "-", "3600", "3600", "'3600'", "-"},
      {std::string(" -12 "), "-", "-12", "-12", "' -12 '", "-"},
      {std::string("+7"), "-", "7", "7", "'+7'", "-"},
      {std::string("0"), "false", "0", "0", "'0'", "-"},
      {std::string("1"), "true", "1", "1", "'1'", "-"},
      {std::string("2"), "-", "2", "2", "'2'", "-"},
      {std::string("2.5"), "-", "-", "2.5", "'2.5'", "-"},
      {std::string("2147483648"), "-", "-", "2.147483648e+09", "'2147483648'", "-"},
      {std::string("1e3"), "-", "-", "1000", "'1e3'", "-"},
      {std::string("0x10"), "-", "-", "-", "'0x10'", "-"},
      {std::string("inf"), "-", "-", "-", "'inf'", "-"},
      {std::string("NaN"), "-", "-", "-", "'NaN'", "-"},
      {std::string("true"), "true", "-", "-", "'true'", "-"},
      {std::string(" No "), "false", "-", "-", "' No '", "-"},
      {std::string(""), "false", "-", "-", "''", "-"},
      {std::string("ten"), "-", "-", "-", "'ten'", "-"},
      {std::string("alpha"), "-", "-", "-", "'alpha'", code},
      {List{int64_t{1}}, "-", "-", "-", "-", "-"},
      {local::Dictionary{{"a", int64_t{1}}}, "-", "-", "-", "-", "-"},
  };
  auto shown = [](const std::optional<Value>& read) {
    if (!read) return std::string("-");
    return read->as<std::string>() ? "'" + read->describe() + "'" : read->describe();
  };
  for (const Case& c : cases) {
    // The number 2 and the text "2" describe themselves alike, so the suffix tells a failing row
    // which one it was.
    SCOPED_TRACE(c.given.describe() + (c.given.as<std::string>() ? " (text)" : ""));
    EXPECT_EQ(shown(KIVOQKScriptDynamic::read(c.given, {"boolean"})), c.boolean) << "boolean";
    EXPECT_EQ(shown(KIVOQKScriptDynamic::read(c.given, {"integer"})), c.integer) << "integer";
    EXPECT_EQ(shown(KIVOQKScriptDynamic::read(c.given, {"real"})), c.real) << "real";
    EXPECT_EQ(shown(KIVOQKScriptDynamic::read(c.given, {"string"})), c.text) << "text";
    EXPECT_EQ(shown(KIVOQKScriptDynamic::read(c.given, {"enumeration", "kind"})), c.kind) << "enumeration";
    // What reads is what goes to the daemon, in the form its type has.
    auto read = KIVOQKScriptDynamic::read(c.given, {"integer"});
    // Ties the two functions together: deflate must give a value exactly when read does, or a
    // script's value could pass one check and vanish on the way to the daemon.
    EXPECT_EQ(KIVOQKScriptDynamic::deflate(c.given, {"integer"}).HasValue(), read.has_value());
  }
}

TEST_F(ValueObjects, TheBusFormOfValues) {
  EXPECT_FALSE(KIVOQKScriptDynamic::canCreateAppleEventDescriptorOfType({"array", "enumeration", "kind"}));
  EXPECT_FALSE(KIVOQKScriptDynamic::canCreateAppleEventDescriptorOfType({"dictionary"}));
  // Lists are judged by their element type: value objects can be sent because they travel as
  // object paths, while the enumeration above makes its list unsendable.
  EXPECT_TRUE(KIVOQKScriptDynamic::canCreateAppleEventDescriptorOfType({"array", "class", "KIVOQKScriptDynamicEvent"}));

  local::testing::LogLines log;
  // Three items go in and two come out: 1 stays 1, "x" is left out, and 2.5 arrives as 2, although
  // read would refuse a fractional real as an integer. Later items move up, so positions in the
  // bus list need not match those in the original.
  auto d = KIVOQKScriptDynamic::appleEventDescriptorFor(List{int64_t{1}, std::string("x"), 2.5}, {"array", "integer"});
  ASSERT_TRUE(d);
  auto& items = std::get<std::vector<Descriptor>>(d->v);
  ASSERT_EQ(items.size(), 2u) << "the text cannot be read as an integer";
  EXPECT_EQ(std::get<int32_t>(items[0].v), 1);
  EXPECT_EQ(std::get<int32_t>(items[1].v), 2);
  EXPECT_EQ(std::get<std::string>(KIVOQKScriptDynamic::appleEventDescriptorFor(int64_t{3}, {"string"})->v), "3");
  EXPECT_FALSE(KIVOQKScriptDynamic::appleEventDescriptorFor(int64_t{3}, {"enumeration", "kind"}));
  auto unattached = Event({{"uniqueID", std::string("e1")}});
  // The event was never given a specifier, so it has no path that could stand for it on the bus,
  // and the result is nothing.
  EXPECT_FALSE(KIVOQKScriptDynamic::appleEventDescriptorFor(Value::Object(unattached), {"class", "KIVOQKScriptDynamicEvent"}));
  auto lines = log.Take();
  // The logged type is that of the failing item, "integer", not the list's "array.integer", which
  // shows that the list converts its items through the same function.
  EXPECT_EQ(std::ranges::count(lines, "[appleEventDescriptorFor:ofType:] Unsupported type: integer"), 1);
  EXPECT_EQ(std::ranges::count(lines, "[appleEventDescriptorFor:ofType:] Unsupported type: enumeration.kind"), 1);
}

TEST_F(ValueObjects, HeldObjectsAreNamedByTheirParent) {
  auto holder = Event({{"uniqueID", std::string("h")}});
  // A specifier without a container starts at the root, so this one's path is
  // /kivo/tarnwick/standard/holder. Children take their paths from it, so a parent without a
  // specifier has none to give.
  holder->setObjectSpecifier(ObjectSpecifier::property(nullptr, "holder"));
  auto triggers = Any(local::Array{local::Dictionary{{"type", std::string("once")}},
                                   local::Dictionary{{"type", std::string("daily")}}});
  holder->setScriptingProperties({{"triggers", triggers}, {"first", local::Dictionary{{"note", std::string("n")}}}});

  auto paths = [&] {
    std::vector<std::string> out;
    // Keeps the list alive for the whole loop; iterating over a list reached through a temporary
    // Value could leave the range dangling before the first item.
    Value triggers = holder->valueForKey("triggers");
    for (const Value& item : *triggers.as<List>())
      out.push_back(ObjectSpecifier::pathOf(item.object()->objectSpecifier()));
    out.push_back(ObjectSpecifier::pathOf(holder->valueForKey("first").object()->objectSpecifier()));
    return out;
  };
  EXPECT_EQ(paths(), (std::vector<std::string>{"/kivo/tarnwick/standard/holder/triggers/0",
                                               "/kivo/tarnwick/standard/holder/triggers/1",
                                               "/kivo/tarnwick/standard/holder/first"}));
  auto first = holder->valueForKey("triggers").as<List>()->front().object();
  // Evaluating the path must lead back to the very instance the parent holds, not an equal one, as
  // the pointers are compared.
  EXPECT_EQ(ObjectSpecifier::evaluate("/kivo/tarnwick/standard/holder/triggers/0"), first);

  // The parent moves: every child is renamed.
  holder->setObjectSpecifier(ObjectSpecifier::property(ObjectSpecifier::property(nullptr, "a b"), "c"));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/kivo/tarnwick/standard/a_20b/c/triggers/0",
                                               "/kivo/tarnwick/standard/a_20b/c/triggers/1",
                                               "/kivo/tarnwick/standard/a_20b/c/first"}));

  // Items with a unique identifier are named by it; a replaced list's
  // items are no longer reachable.
  auto store = Event({{"uniqueID", std::string("s")}});
  store->setObjectSpecifier(ObjectSpecifier::property(nullptr, "store"));
  auto e1 = Event({{"uniqueID", std::string("e/1")}});
  auto plain = KIVOQKScriptDynamic::instanceOfClass("KIVOQKScriptDynamicTrigger", {{"note", std::string("x")}});
  auto listed = List{Value::Object(e1), Value::Object(plain)};
  // Names the items at once, with no read in between, unlike the postponed values above, which get
  // theirs when converted.
  store->storeInflatedValue(listed, "triggers");
  // The slash inside "e/1" would split the path, so it is written as _2f after the id_ prefix,
  // giving id_e_2f1.
  EXPECT_EQ(e1->objectSpecifier()->path(), "/kivo/tarnwick/standard/store/triggers/id_e_2f1");
  // Without a unique identifier the item is named by its place in the whole list: it is 1, though
  // it is the first item named that way.
  EXPECT_EQ(plain->objectSpecifier()->path(), "/kivo/tarnwick/standard/store/triggers/1");
  store->setValueForKey(List{}, "triggers");
  // The test still holds both objects, so they outlive the list; what they lose is the name that
  // tied them to it.
  EXPECT_EQ(e1->objectSpecifier(), nullptr);
  EXPECT_EQ(plain->objectSpecifier(), nullptr);
}

TEST_F(ValueObjects, CopiesGoThroughTheDaemonsForm) {
  auto event = Event({{"uniqueID", std::string("e1")},
                      {"name", std::string("N")},
                      {"when", std::string("2024-02-03T04:05:06Z")},
                      {"kind", std::string("beta")}});
  // Fields are written under the daemon's names, so uniqueID becomes "id" and name becomes
  // "title". The constant "origin" is added although it was never set.
  EXPECT_EQ(local::Describe(event->deflate()), R"({"id":"e1","kind":"beta","origin":"daemon","title":"N","when":"2024-02-03T04:05:06Z"})");
  auto copy = event->copy();
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, event);
  // Equal sizes show that converting a value does not remove its raw form;
  // removeValueForPropertyKey depends on that to let a key be converted again.
  EXPECT_TRUE(copy->postponedProperties().size() == 3 && copy->properties().size() == 3)
      << "converted at once: " << local::Describe(copy->postponedProperties());
  EXPECT_EQ(copy->valueForKey("when").describe(), "2024-02-03T04:05:06Z");
  EXPECT_EQ(copy->valueForKey("kind").describe(), event->valueForKey("kind").describe());
  // A property named apart from the daemon's field is not carried over.
  EXPECT_TRUE(copy->valueForKey("uniqueID").isNil());
  EXPECT_TRUE(copy->valueForKey("name").isNil());

  auto trigger = KIVOQKScriptDynamic::instanceOfClass("KIVOQKScriptDynamicTrigger", {{"type", std::string("once")}});
  EXPECT_EQ(local::Describe(trigger->deflate()), R"({"type":"once"})") << "its constant";
  // The constant "type" written by deflate is what lets the copy choose the same subclass; without
  // it the copy would fall back to the base trigger class.
  EXPECT_EQ(trigger->copy()->runtimeClassName(), "KIVOQKScriptDynamicTriggerOnce");
}

}  // namespace
}  // namespace app::scripting
