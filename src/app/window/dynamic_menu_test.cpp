/*
 * Drives menus and a queue with JSON lists and checks what they report, lend and look up. The
 * fixture's Set turns JSON into a setMenu call whose callback records the object name of a chosen
 * action. Within a test the steps build on each other: a menu keeps its last list and its looks,
 * so the order of cases and stages decides what is expected.
 */
#include "app/window/dynamic_menu.h"

#include <QAction>
#include <QMenu>

#include "app/window/window_testing.h"

namespace app::window {
namespace dynamic_menu_test {

using testing::Parse;

class DynamicMenus : public testing::WithApplication {
 protected:
  std::set<std::string> Set(KIVOQKADynamicMenu& menu, std::string_view json) {
    return menu.setMenu(Parse(json), &delegate, [this](QAction& item) { chosen.push_back(item.objectName().toStdString()); });
  }
  testing::Recording delegate;
  std::vector<std::string> chosen;
};

TEST_F(DynamicMenus, ChangedIdentifiersAreThoseNewOrDifferent) {
  KIVOQKADynamicMenu menu;
  const std::string list = R"([{"type":"item","id":"new","text":"New Event","form":{"id":"new"}},
                               {"type":"item","id":"sleep","text":"Sleep","form":{"id":"sleep"}},
                               {"type":"divider"}])";
  struct Case {
    std::string name, json;
    std::set<std::string> changed;
  };
  const std::vector<Case> cases = {
      {"first", list, {"new", "sleep"}},
      {"equal", list, {}},
      {"only removals", R"([{"type":"item","id":"new","text":"New Event","form":{"id":"new"}}])", {}},
      {"a form changed and one back",
       R"([{"type":"item","id":"new","text":"New Event","form":{"id":"new","method":"POST"}},
           {"type":"item","id":"sleep","text":"Sleep","form":{"id":"sleep"}}])",
       {"new", "sleep"}},
      {"none", "null", {}},
  };
  // Each case is compared with the list the one before it left in the same menu, so reordering
  // them changes the answers. In the fourth, "new" has gained a method and "sleep" was absent from
  // the third list, hence both names.
  for (const Case& c : cases) EXPECT_EQ(Set(menu, c.json), c.changed) << c.name;
  // The last case passed null, which is not a list, so none is kept.
  EXPECT_FALSE(menu.items());
}

TEST_F(DynamicMenus, TheApplicationsItemsTakeTheDaemonsLookWhileListed) {
  KIVOQKADynamicMenu menu;
  menu.appendEllipsisToIdentifiers({"remove"});
  Set(menu, R"([{"type":"item","id":"sleep","text":"Sleep Now","tooltip":"Sleep at once","shortcut":"k","state":"on","form":{"id":"sleep"}},
                {"type":"item","id":"remove","text":"Remove","form":{"id":"remove"}},
                {"type":"item","id":"off","text":"Unavailable"}])");
  ASSERT_EQ(menu.menu()->actions().size(), 3);
  // The form's "id" is among those given to appendEllipsisToIdentifiers, so the built item's text
  // gains the ellipsis though the JSON has none.
  EXPECT_EQ(menu.menu()->actions()[1]->text(), "Remove…");
  menu.menu()->actions()[0]->trigger();
  EXPECT_EQ(chosen, std::vector<std::string>{"sleep"});

  // The application's own items, named by identifier.
  auto own = [](const char* id, const char* text, const char* shortcut) {
    auto action = std::make_unique<QAction>(text);
    action->setObjectName(id);
    action->setShortcut(QKeySequence(shortcut));
    return action;
  };
  auto sleep = own("sleep", "Sleep", "Ctrl+L");
  auto remove = own("remove", "Remove Tarnwick", "Ctrl+R");
  auto never = own("never", "Never Listed", "Ctrl+N");
  struct Case {
    QAction* item;
    std::string text, toolTip, shortcut;
    bool checked, enabled;
    bool hasForm;
  };
  auto check = [&](const std::string& stage, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::string id = c.item->objectName().toStdString();
      // Does nothing for "sleep" and "remove", which setMenu already entered; updateMenuItem notes
      // their originals. For "never" it makes the entry, so the update writes back the action's
      // own look.
      menu.noteOriginal(*c.item);
      if (auto* look = menu.dynamicMenuForIdentifier(id)) look->updateMenuItem(*c.item);
      EXPECT_EQ(c.item->text().toStdString(), c.text) << stage << " " << id;
      EXPECT_EQ(c.item->toolTip().toStdString(), c.toolTip) << stage << " " << id;
      EXPECT_EQ(c.item->shortcut().toString().toStdString(), c.shortcut) << stage << " " << id;
      EXPECT_EQ(c.item->isChecked(), c.checked) << stage << " " << id;
      EXPECT_EQ(c.item->isEnabled(), c.enabled) << stage << " " << id;
      EXPECT_EQ(menu.formWithIdentifier(id) != nullptr, c.hasForm) << stage << " " << id;
    }
  };
  // The shortcut "k" comes out as Ctrl+K, while "remove" is listed without one and keeps its own
  // Ctrl+R. Its tool tip follows the listed text, not the original.
  check("listed", {{sleep.get(), "Sleep Now", "Sleep at once", "Ctrl+K", true, true, true},
                   {remove.get(), "Remove…", "Remove…", "Ctrl+R", false, true, true},
                   {never.get(), "Never Listed", "Never Listed", "Ctrl+N", false, true, false}});
  EXPECT_EQ(menu.dynamicMenuForIdentifier("sleep")->description(),
            "dynamic menu item[original: 'Sleep', current: 'Sleep Now']");
  // Left the list: the last look stays, the form goes.
  Set(menu, R"([{"type":"item","id":"remove","text":"Remove","form":{"id":"remove"}}])");
  check("left", {{sleep.get(), "Sleep Now", "Sleep at once", "Ctrl+K", true, true, false}});
  // Restored: every look-up answers none and the first looks return.
  menu.restore();
  // restore changes only the stored looks; the update inside check is what writes them to the
  // actions.
  check("restored", {{sleep.get(), "Sleep", "Sleep", "Ctrl+L", false, true, false},
                     {remove.get(), "Remove Tarnwick", "Remove Tarnwick", "Ctrl+R", false, true, false}});
  EXPECT_EQ(menu.itemWithIdentifier("remove"), nullptr);
}

TEST_F(DynamicMenus, TheQueueAsksItsMenusInOrder) {
  KIVOQKADynamicMenu main, window, remembering;
  Set(main, R"([{"type":"item","id":"copy","text":"Copy Event","form":{"id":"main copy"}}])");
  Set(window, R"([{"type":"item","id":"copy","text":"Copy","form":{"id":"window copy"}},
                  {"type":"item","id":"close","text":"Close","form":{"id":"close"}}])");
  QAction copy("Copy");
  copy.setObjectName("copy");
  // Gives this menu an entry for "copy" without any list, so it can answer for a look but not for
  // a form.
  remembering.noteOriginal(copy);

  KIVOQKADynamicMenuQueue queue({&window, nullptr});
  queue.prepend(&main);
  queue.prepend(&remembering);
  queue.append(nullptr);
  // The order is now remembering, main, window; neither null was added.
  ASSERT_EQ(queue.menus().size(), 3u);
  // remembering has no list and is passed over, so main answers before window.
  EXPECT_EQ(local::Describe(*queue.formWithIdentifier("copy")), R"({"id":"main copy"})");
  EXPECT_EQ(local::Describe(*queue.formWithIdentifier("close")), R"({"id":"close"})");
  EXPECT_EQ(queue.formWithIdentifier("absent"), nullptr);
  EXPECT_EQ(queue.formWithIdentifier(std::nullopt), nullptr);
  // A menu listing the identifier wins over one that only remembers it.
  EXPECT_EQ(queue.dynamicMenuForIdentifier("copy"), main.dynamicMenuForIdentifier("copy"));
  main.restore();
  window.restore();
  // Both restored menus still have an entry for "copy" but no list, so no menu lists it and the
  // first in order, remembering, answers.
  EXPECT_EQ(queue.dynamicMenuForIdentifier("copy"), remembering.dynamicMenuForIdentifier("copy"));
  EXPECT_EQ(KIVOQKADynamicMenuQueue().dynamicMenuForIdentifier("copy"), nullptr);
}

}  // namespace dynamic_menu_test
}  // namespace app::window
