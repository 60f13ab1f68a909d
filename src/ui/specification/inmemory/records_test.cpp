// The interface model's in-memory records: their encodings, getters and
// defaults, partial update, identifiers and texts.
#include "ui/specification/inmemory/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/time.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/specification/runtime/core/dynamic_default.h"
#include "specification/roundtrip_testing.h"

namespace ui::specification::inmemory {
namespace records_test {

namespace rt = ::common::specification::runtime;
using ::specification::RoundTrip;

// Both helpers unwrap the encoder's result on the spot, so a comparison below sees the bare text.
// They are meant for records that are expected to encode.
std::string JSON(const auto& r) { return base::json::Marshal(r).value(); }
std::string XML(const auto& r) { return base::xml::Marshal(r).value(); }

// Fully filled records (every list holds an entry), as JSON.
const std::string kForm =
    R"({"id":"open log","action":"/x","method":"get","inputs":[{"name":"n","value":"v","filename":"f.txt"}],)"
    R"("destructive":true})";
// The constants from here on are joined out of earlier ones, and namespace-scope objects of one
// source file are initialised in the order of their definitions. A constant moved above one it
// uses would read a string that is not constructed yet.
const std::string kLocale = R"({"type":"date","find":"%d","date":"2026-12-18T02:00:00Z","seconds":5})";
// A menu item with everything but sub-items, and one holding it. (Forms
// tell no absent text from an empty one: every optional text is given.)
const std::string kLeafFields = R"("icon":"i","text":"Open","subtext":"s","locale":[)" + kLocale +
                                R"(],"tooltip":"t","help":"h","shortcut":"k","state":"on","form":)" + kForm +
                                R"(,"updates":2,"toolbarText":"tt","toolbarIcon":"ti","toolbarGroup":false,)"
                                R"("defaultText":"d","possibleText":["a","b"])";
// Leaves out "subitems", which ends the nesting: kMenuItem holds this item as its single sub-item,
// so an item inside an item is covered by one level of depth. Both share kLeafFields, so a new
// optional field added there reaches both.
const std::string kBareItem = R"({"id":"m2","type":"divider",)" + kLeafFields + "}";
const std::string kMenuItem = R"({"id":"m1","type":"item",)" + kLeafFields + R"(,"subitems":[)" + kBareItem + "]}";
// The eight numbers of "state" all differ, so two fields swapped in an encoding, such as windowX
// and screenX, could not cancel out unnoticed.
const std::string kWindow =
    R"({"id":"w","title":"T","subtitle":"S","unsavedChanges":true,"orderAbove":"w0","menus":{"menu":[)" + kMenuItem +
    R"(],"defaultToolbarItems":["space"],"allowedToolbarItems":["space","flexiblespace"]},)"
    R"("toolbar":{"items":["space"],"style":"icon only"},"undoables":{"undoables":[{"id":"u1","name":"Undo","form":)" +
    kForm + R"(}],"redoables":[{"id":"u2","name":"Redo","form":)" + kForm +
    R"(}]},"prompt":{"id":"p","label":"L","description":"D","options":[)" + kBareItem +
    R"(]},"state":{"windowX":1,"windowY":2,"windowHeight":3,"windowWidth":4,"screenX":5,"screenY":6,)"
    R"("screenHeight":7,"screenWidth":8}})";
// Serves as both the leading and the trailing margin of the editor item below. "subdue" is given
// as false on purpose: a false that is present has to survive as well as a true.
const std::string kMargin = R"({"visible":true,"text":"m","tooltip":"mt","bold":true,"subdue":false,"form":)" + kForm + "}";
// Carries the whole of kWindow, so a change to the window's, menu's or form's text also changes
// what the editor case feeds in.
const std::string kEditor =
    R"({"id":"e","window":)" + kWindow + R"(,"items":[{"id":"ei","type":"text","style":"error","group":[)"
    R"({"id":"g","type":"open","inset":"small","strokeWidth":"large","strokeRadius":"none","strokeColour":"grid",)"
    R"("fillColour":"text"}],"text":"t","name":"n","value":"v","format":"f","min":"0","max":"9","units":"u",)"
    R"("checked":true,"placeholder":"p","tooltip":"tt","submit":)" + kForm + R"(,"menu":[)" + kBareItem +
    R"(],"leading":)" + kMargin + R"(,"trailing":)" + kMargin + R"(,"popUp":[)" + kBareItem +
    R"(],"suggestions":["x"],"buttonBar":[)" + kBareItem + R"(],"accept":["txt"],"directories":false}]})";
const std::string kItems =
    R"({"items":[{"id":"i1","type":"group","selectable":true,"selected":false,"enabled":true,"toggleEnabled":)" +
    kForm + R"(,"icon":"ic","name":"N","setName":)" + kForm +
    R"(,"adjust":{"name":"a","date":"2026-12-18T02:00:00Z","icon":"ai","form":)" + kForm +
    R"(},"description":"d","locale":[)" + kLocale + R"(],"tooltip":"t","form":)" + kForm + R"(,"prompt":)" +
    kBareItem + R"(,"menu":[)" + kBareItem + R"(]}],"menu":[)" + kBareItem + "]}";

// Each case wraps its own instantiation of the RoundTrip template in a std::function<void()>,
// which lets records of unrelated types share one table. The same text is given to the constructor
// and to Run.
TEST(RecordsTest, EveryRecordFullyFilledRoundTrips) {
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"window", [] { RoundTrip<Window>(kWindow).Run(kWindow); }},
      {"editor", [] { RoundTrip<Editor>(kEditor).Run(kEditor); }},
      {"items", [] { RoundTrip<Items>(kItems).Run(kItems); }},
      {"notify period",
       [] {
         const std::string j = R"({"text":"t","locale":[)" + kLocale + R"(],"selected":true,"form":)" + kForm + "}";
         RoundTrip<NotifyPeriod>(j).Run(j);
       }},
      {"notifying",
       [] {
         const std::string j = R"({"id":"n","icon":"i","title":"T","subtitle":"S","message":"M","locale":[)" + kLocale +
                               R"(],"due":"2026-12-18T02:00:00Z","menuId":"mi","menu":[)" + kBareItem + "]}";
         RoundTrip<Notifying>(j).Run(j);
       }},
      {"status",
       [] {
         const std::string j = R"({"icon":"i","text":"t","tooltip":"tt","due":"2026-12-18T02:00:00Z"})";
         RoundTrip<Status>(j).Run(j);
       }},
      {"warning",
       [] {
         const std::string j = R"({"id":"w","visible":true,"icon":"i","title":"T","subtitle":"S","message":"M"})";
         RoundTrip<Warning>(j).Run(j);
       }},
      {"about",
       [] {
         const std::string j = R"({"icon":"i","productName":"P","version":"1","copyright":"c","credits":"x"})";
         RoundTrip<About>(j).Run(j);
       }},
      {"check for updates",
       [] {
         // Uses kMenuItem rather than kBareItem, so the action brings a nested sub-item along.
         const std::string j = R"({"title":"t","message":"m","progress":50,"status":"s","locale":[)" + kLocale +
                               R"(],"action":)" + kMenuItem + "}";
         RoundTrip<CheckForUpdates>(j).Run(j);
       }},
      {"authentication state",
       [] {
         const std::string j = R"({"messages":[{"message":"m","isError":true,"isPrompt":true,"showReply":false}],)"
                               R"("action":"classic.authenticate","actionLabel":"Authenticate","cancel":"Cancel"})";
         RoundTrip<AuthenticationState>(j).Run(j);
       }},
  };
  for (const auto& [name, run] : cases) {
    // The round trip reports its failures from shared code, so the trace is what tells which
    // record failed.
    SCOPED_TRACE(name);
    run();
  }
}

TEST(RecordsTest, EncodingsWriteWhatIsPresentAndTheListsThatAlwaysAre) {
  Items items;
  // A list that was not set is written as null, not left out. Raising the set flag without adding
  // anything turns only that list into [], while "menu" stays null.
  EXPECT_EQ(JSON(items), R"({"items":null,"menu":null})");
  items.PrivateItems_.set = true;
  EXPECT_EQ(JSON(items), R"({"items":[],"menu":null})");

  Form form;
  EXPECT_EQ(JSON(form), "{}");
  EXPECT_EQ(XML(form), "<form></form>");
  // An optional list has three states, and this makes it present but empty. Before this line the
  // form writes no "inputs" at all; after it, both encodings write an empty one.
  form.PrivateInputs.emplace();
  EXPECT_EQ(JSON(form), R"({"inputs":[]})");
  EXPECT_EQ(XML(form), "<form><inputs></inputs></form>");
  // Unlike the getters, expansion stores the defaults in the record, so they show up in the
  // encoding. The action has no default and stays out, and the empty input list is kept as it was.
  ASSERT_FALSE(form.ExpandDefaults_(base::Background()));
  EXPECT_EQ(JSON(form), R"({"id":"unimplemented","method":"post","inputs":[]})");

  Window window;
  // Plain texts and flags are written even when zero, while the window's absent parts, such as its
  // menus and toolbar, are left out.
  EXPECT_EQ(JSON(window), R"({"id":"","title":"","subtitle":"","unsavedChanges":false})");

  MenuItem item;
  EXPECT_EQ(JSON(item), R"({"id":"","icon":"","text":"","subtext":"","tooltip":""})");
  // A false that is present is written and an absent one is not, so this field must keep the
  // difference between "no" and "not said".
  item.PrivateToolbarGroup = false;
  EXPECT_EQ(JSON(item), R"({"id":"","icon":"","text":"","subtext":"","tooltip":"","toolbarGroup":false})");

  // Placeholders stand directly in their owner; menus are wrapped.
  Item row;
  row.PrivateId = "i";
  row.PrivateLocale.emplace();
  for (const char* find : {"a", "b"}) {
    auto l = std::make_shared<Locale>();
    l->PrivateFind = find;
    row.PrivateLocale->push_back(l);
  }
  row.PrivateMenu.emplace(std::vector<std::shared_ptr<MenuItem>>{std::make_shared<MenuItem>()});
  const std::string xml = XML(row);
  // The checks look for fragments, so other elements of the row may change without touching them.
  // Two neighbouring locale elements show that no outer element surrounds the list.
  EXPECT_NE(xml.find("<locale><find>a</find></locale><locale><find>b</find></locale>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<menu><menuitem>"), std::string::npos) << xml;

  ToolbarState toolbar;
  // The toolbar holds its identities as texts, hence String(). In XML each entry becomes an items
  // element of its own.
  toolbar.PrivateItems.items = {ToolbarIdentity::kSpace.String(), ToolbarIdentity::kFlexiblespace.String()};
  EXPECT_EQ(XML(toolbar), "<toolbarstate><items>space</items><items>flexiblespace</items></toolbarstate>");

  AdjustableTrigger trigger;
  // An unset time is not dropped or written as null: it appears as the zero time, the first
  // instant of year 1.
  EXPECT_EQ(JSON(trigger), R"({"name":"","date":"0001-01-01T00:00:00Z","icon":""})");

  About about;
  about.PrivateCredits = "<&>";
  EXPECT_NE(JSON(about).find(R"("credits":"\u003c\u0026\u003e")"), std::string::npos) << JSON(about);
}

TEST(RecordsTest, DecodingMatchesKeysInAnyCaseAndRefusesAnotherRoot) {
  WindowState state;
  // The key windowx reaches windowX, and the unknown key is passed over without an error.
  ASSERT_FALSE(base::json::Unmarshal(R"({"windowx":5,"nothing":1})", state));
  EXPECT_EQ(state.PrivateWindowX, 5);

  About about;
  // The root element has to be the record's own: the same icon is refused inside a window element
  // and accepted inside an about element.
  EXPECT_TRUE(base::xml::Unmarshal("<window><icon>i</icon></window>", about));
  ASSERT_FALSE(base::xml::Unmarshal("<about><icon>i</icon></about>", about));
  EXPECT_EQ(about.PrivateIcon, "i");

  MenuItem capital;
  // The leniency about case covers keys, not values: "On" is refused, while the round-trip texts
  // above use "on".
  EXPECT_TRUE(base::json::Unmarshal(R"({"state":"On"})", capital));
  MenuItem item;
  // A property list's integer where a state's text belongs is the decoder's
  // type mismatch, not an unknown text.
  const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>state</key><integer>1</integer></dict></plist>)";
  auto result = common::plist::Unmarshal(plist, item);
  ASSERT_TRUE(result.err);
  EXPECT_NE(result.err.Message().find("type mismatch"), std::string::npos) << result.err.Message();
  // Either an absent state or one with code 0 will do; what matters is that the 1 did not get in.
  EXPECT_TRUE(!item.PrivateState || item.PrivateState->code == 0) << "the integer is not taken";
}

TEST(RecordsTest, GettersReadDefaultsWithoutStoringThem) {
  const base::Context ctx = base::Background();
  struct Case {
    std::string name;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"form",
       [&] {
         Form f;
         EXPECT_EQ(f.Method().value, "post");
         EXPECT_EQ(f.Id().value, FormIdentifier::kUnimplemented);
         // Checked after the getters ran, which shows that reading a default left both fields
         // empty. Once a method is stored, it wins over the default.
         EXPECT_FALSE(f.PrivateMethod || f.PrivateId);
         f.PrivateMethod = "get";
         EXPECT_EQ(f.Method().value, "get");
         EXPECT_FALSE(f.Action().value);
       }},
      {"empty editor group",
       [&] {
         EditorGroup g;
         EXPECT_EQ(g.Type().value, EditorGroupType::kExtend);
         EXPECT_EQ(g.Inset().value, EditorSize::kNormal);
         EXPECT_EQ(g.StrokeWidth().value, EditorSize::kNormal);
         EXPECT_EQ(g.StrokeRadius().value, EditorSize::kNormal);
         // The type and the sizes have defaults, but the two colours have none, so they read as
         // absent.
         EXPECT_FALSE(g.StrokeColour().value || g.FillColour().value);
       }},
      {"window parts",
       [&] {
         Window w;
         auto menus = w.Menus(ctx);
         EXPECT_FALSE(menus.value);
         // Absent menus are an error here because their default is a dynamic one that has not been
         // expanded. An absent toolbar, by contrast, gives neither a value nor an error.
         EXPECT_TRUE(base::Is(menus.err, rt::ErrDynamicDefaultAccessor));
         auto toolbar = w.Toolbar(ctx);
         EXPECT_FALSE(toolbar.value || toolbar.err);
       }},
      {"lists",
       [&] {
         Items items;
         auto got = items.Items_(ctx);
         // This list reads as an empty collection even when unset, and a nil element from Next
         // marks its end. The item's menu below is optional: it gives no collection until it is
         // emplaced.
         ASSERT_TRUE(got.value && *got.value);
         EXPECT_FALSE(got.err);
         EXPECT_TRUE((*got.value)->Next(ctx).value().IsNil());
         Item item;
         auto menu = item.Menu(ctx);
         EXPECT_FALSE(menu.value || menu.err);
         item.PrivateMenu.emplace();
         menu = item.Menu(ctx);
         ASSERT_TRUE(menu.value && *menu.value);
         EXPECT_TRUE((*menu.value)->Next(ctx).value().IsNil());
       }},
      {"identifiers and texts",
       [&] {
         MenuItem m;
         m.PrivateId = "m1";
         m.PrivateText = "Open";
         EXPECT_EQ(m.UniqueIdentifierValue(), (std::pair<std::string, std::string>{"Id", "m1"}));
         EXPECT_EQ(m.String(), "Open");
         EXPECT_EQ(Editor().UniqueIdentifierValue(), (std::pair<std::string, std::string>{"Id", ""}));
         Notifying n;
         n.PrivateTitle = "Due";
         EXPECT_EQ(n.String(), "Due");
         About a;
         a.PrivateProductName = "Tarnwick";
         EXPECT_EQ(a.String(), "Tarnwick");
         // The display text is the runtime's text form of a record.
         const rt::link::Stringer& s = a;
         EXPECT_EQ(s.String(), "Tarnwick");
         // A record object is not nil, however empty it is.
         EXPECT_FALSE(Item().IsNil_());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

TEST(RecordsTest, SetReplacesGivenFieldsAndSaysWhetherAnythingChanged) {
  About about;
  about.PrivateProductName = "P";
  // Giving a text equal to the stored one counts as no change.
  EXPECT_FALSE(about.Set("", "P", "", "", ""));
  EXPECT_TRUE(about.Set("", "P", "", "", "<b>new</b>"));
  EXPECT_EQ(about.PrivateCredits, "<b>new</b>");

  Item item;
  item.PrivateEnabled = true;
  // Varies only the enabled flag and passes the empty value for the other arguments, so the result
  // depends on that flag alone.
  auto setEnabled = [&](std::optional<bool> enabled) {
    return item.Set(std::nullopt, false, false, enabled, nullptr, "", "", nullptr, nullptr, "", std::nullopt, "",
                    nullptr, nullptr, std::nullopt);
  };
  EXPECT_TRUE(setEnabled(true));  // given, though equal
  // With nothing given, Set reports no change and the stored true stays. For an optional flag the
  // answer thus follows from being given, not from differing.
  EXPECT_FALSE(setEnabled(std::nullopt));
  EXPECT_EQ(item.PrivateEnabled, true);

  // The identified records take no id; the others do.
  Window window;
  window.PrivateId = "w";
  EXPECT_TRUE(window.Set("New", "", false, std::nullopt, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(window.PrivateId, "w");
  Warning warning;
  EXPECT_TRUE(warning.Set("other", false, "", "", "", ""));
  EXPECT_EQ(warning.PrivateId, "other");
  EditorGroup group;
  // The id alone is enough to report a change; the six absent settings do not stand in the way.
  EXPECT_TRUE(group.Set("g", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));

  // A time is the same only in its instant and its zone.
  AdjustableTrigger trigger;
  const base::Time t = base::Unix(1'800'000'000, 0).UTC();
  trigger.PrivateDate = t;
  EXPECT_FALSE(trigger.Set("", t, "", nullptr));
  // The instant is the same and only the zone moves by 3600 seconds, one hour, yet this counts as
  // a change. Comparing instants alone would miss it.
  EXPECT_TRUE(trigger.Set("", t.In(base::FixedZone("+01", 3600)), "", nullptr));
}

}  // namespace records_test
}  // namespace ui::specification::inmemory
