// Flattening of the interface model's in-memory records: which fields get a
// node, with which state, weight and length, and the walk into nested
// records and list elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/specification/runtime/flatten/flatten.h"
#include "ui/specification/inmemory/records.h"

namespace ui::specification::inmemory {
namespace flatten_test {

namespace flatten = ::common::specification::runtime::flatten;

// The nodes under path ("menuItem", "menus.menu[0]") in the order they were
// made, each as "key state weight" and " length=n" when it has one.
std::vector<std::string> Nodes(const flatten::Flatten& tree, const std::string& path) {
  // A query is read as path.key, path.key:state or path.key:name=value. With path "menus",
  // "menus.menu:length=3" leaves the key "menu" and the tail "length=3", which is filed under its
  // attributes.
  std::vector<std::string> keys;
  std::map<std::string, std::string> state;
  std::map<std::string, std::vector<std::string>> attrs;
  for (const std::string& q : tree.Queries()) {
    // The added dot keeps a longer name that merely begins with path from matching.
    if (q.rfind(path + ".", 0) != 0) continue;
    const std::string rest = q.substr(path.size() + 1);
    const size_t colon = rest.find(':');
    const std::string key = rest.substr(0, colon);
    // A further dot or bracket in the key means a deeper record or a list element, which is listed
    // only when asked for by its own path.
    if (key.find_first_of(".[") != std::string::npos) continue;
    if (colon == std::string::npos) {
      keys.push_back(key);
      continue;
    }
    const std::string tail = rest.substr(colon + 1);
    // A tail without an equals sign is the node's state, such as "exists".
    if (tail.find('=') == std::string::npos) {
      state[key] = tail;
    } else {
      attrs[key].push_back(tail);
    }
  }
  // The queries give the keys in the opposite order to the one the cases list, hence the reversal.
  std::reverse(keys.begin(), keys.end());
  std::vector<std::string> out;
  for (const std::string& k : keys) {
    std::string node = k + " " + state[k];
    std::vector<std::string>& a = attrs[k];
    std::sort(a.rbegin(), a.rend());  // "weight" before "length"
    for (const std::string& attr : a) node += " " + attr;
    out.push_back(node);
  }
  return out;
}

// tree, filled by r.
const flatten::Flatten& Fill(flatten::Flatten& tree, const flatten::Flattens& r) {
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_FALSE(r.Flatten_(base::Background(), tree));
  return tree;
}

// A menu item whose own walk fails.
struct FailingItem : MenuItem {
  base::Error err;
  // Adds nothing to the tree, so whatever a test finds there was written by the records around
  // this one.
  base::Error Flatten_(const base::Context&, flatten::Flattener&) const override { return err; }
};

TEST(FlattenTest, EachRecordWritesItsFlattenedFieldsByPosition) {
  auto bareItem = std::make_shared<MenuItem>();
  MenuItem bare;
  // Locale and form are set on purpose: neither gets a node even when present. Weights follow a
  // field's position, so such fields leave gaps, here 5 and 10, and 16 nodes remain.
  bare.PrivateLocale.emplace();
  bare.PrivateForm = std::make_shared<Form>();
  Item item;
  Menus menus;
  Menus twoDefaults;
  twoDefaults.PrivateDefaultToolbarItems.items = {"space", "flexiblespace"};
  // One item twice with a null between: the length counts all three places, but only indexes 0 and
  // 2 get elements.
  twoDefaults.PrivateMenu.items = {bareItem, nullptr, bareItem};
  Window window;
  // The toolbar gets no node although it is set, whereas the state gets one with its own fields
  // beneath it.
  window.PrivateToolbar = std::make_shared<ToolbarState>();
  window.PrivateState = std::make_shared<WindowState>();
  Form form;
  // Even with its inputs present a form yields no nodes, so its case expects an empty list.
  form.PrivateInputs.emplace();
  Locale locale;
  Undoables undoables;
  // A list marked as set but holding nothing is "exists" with length 0; an unset one is "omitted",
  // also with length 0. The state, not the length, tells them apart.
  undoables.PrivateRedoables.set = true;
  EditorGroup group;

  struct Case {
    std::string name;
    // Borrowed from the locals above, which outlive the table.
    const flatten::Flattens* record;
    std::string root;
    std::string path;
    std::vector<std::string> nodes;
  };
  // "omitted with default" marks an absent field that expansion would fill with a fixed value.
  // These records are not expanded, and flattening reports the gap without filling it.
  const std::vector<Case> cases = {
      {"item", &item, "item", "item",
       {"id exists weight=0", "type omitted with default weight=1", "selectable exists weight=2",
        "selected exists weight=3", "enabled omitted weight=4", "icon exists weight=6", "name exists weight=7",
        "adjust omitted weight=9", "description exists weight=10", "tooltip exists weight=12"}},
      {"bare menu item", &bare, "menuItem", "menuItem",
       {"id exists weight=0", "type omitted with default weight=1", "icon exists weight=2", "text exists weight=3",
        "subtext exists weight=4", "tooltip exists weight=6", "help omitted weight=7", "shortcut omitted weight=8",
        "state omitted weight=9", "updates omitted weight=11", "toolbarText omitted weight=12",
        "toolbarIcon omitted weight=13", "toolbarGroup omitted weight=14", "defaultText omitted weight=15",
        "possibleText omitted weight=16", "subitems omitted weight=17"}},
      {"menus all absent", &menus, "menus", "menus",
       {"menu omitted weight=0 length=0", "defaultToolbarItems omitted weight=1 length=0",
        "allowedToolbarItems omitted weight=2 length=0"}},
      {"menus with texts and a null entry", &twoDefaults, "menus", "menus",
       {"menu exists weight=0 length=3", "defaultToolbarItems exists weight=1 length=2",
        "allowedToolbarItems omitted weight=2 length=0"}},
      {"window", &window, "window", "window",
       {"id exists weight=0", "title exists weight=1", "subtitle exists weight=2", "unsavedChanges exists weight=3",
        "orderAbove omitted weight=4", "state exists weight=9"}},
      {"window state beneath", &window, "window", "window.state",
       {"windowX exists weight=0", "windowY exists weight=1", "windowHeight exists weight=2",
        "windowWidth exists weight=3", "screenX exists weight=4", "screenY exists weight=5",
        "screenHeight exists weight=6", "screenWidth exists weight=7"}},
      {"form", &form, "form", "form", {}},
      {"locale", &locale, "locale", "locale", {}},
      {"undoables", &undoables, "undoables", "undoables",
       {"undoables omitted weight=0 length=0", "redoables exists weight=1 length=0"}},
      {"editor group", &group, "editorGroup", "editorGroup",
       {"id exists weight=0", "type omitted with default weight=1", "inset omitted with default weight=2",
        "strokeWidth omitted with default weight=3", "strokeRadius omitted with default weight=4",
        "strokeColour omitted weight=5", "fillColour omitted weight=6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, since a tree keeps the root of the first record written into it.
    flatten::Flatten tree;
    Fill(tree, *c.record);
    EXPECT_EQ(tree.Root(), c.root);
    EXPECT_EQ(Nodes(tree, c.path), c.nodes);
  }
  // List elements: only the present ones, by index; a text's is empty.
  flatten::Flatten tree;
  Fill(tree, twoDefaults);
  // Field and Index move the cursor, so each question starts from a new one at the root.
  auto at = [&](std::string_view list, int64_t i) {
    auto cur = tree.Cursor();
    return cur.Field(list) && cur.Index(i);
  };
  EXPECT_TRUE(at("menu", 0));
  EXPECT_FALSE(at("menu", 1));
  EXPECT_TRUE(at("menu", 2));
  EXPECT_TRUE(at("defaultToolbarItems", 1));
  // The element itself was found just above; it simply has no fields beneath it.
  EXPECT_EQ(Nodes(tree, "menus.defaultToolbarItems[1]"), std::vector<std::string>{});
  // The repeated item is walked in full again at its second place.
  EXPECT_EQ(Nodes(tree, "menus.menu[2]").size(), 16u);
}

TEST(FlattenTest, NestedWalksKeepTheOutermostRootAndStopAtAnError) {
  auto inner = std::make_shared<MenuItem>();
  // Makes a chain of three items, so that the deepest is found under subitems[0].subitems[0].
  inner->PrivateSubitems.emplace(std::vector<std::shared_ptr<MenuItem>>{std::make_shared<MenuItem>()});
  MenuItem outer;
  outer.PrivatePossibleText = {"a", "b", "c"};
  outer.PrivateSubitems.emplace(std::vector<std::shared_ptr<MenuItem>>{inner});
  flatten::Flatten tree;
  Fill(tree, outer);
  EXPECT_EQ(tree.Root(), "menuItem");
  // The nested items have the same root name as the outer one, so only the address proves that the
  // origin was not replaced during the walk.
  EXPECT_EQ(tree.OriginRecord().Ptr(), &outer);
  EXPECT_EQ(Nodes(tree, "menuItem.subitems[0].subitems[0]").size(), 16u);
  auto cur = tree.Cursor();
  ASSERT_TRUE(cur.Field("possibleText"));
  EXPECT_EQ(cur.ValueForAttribute("length")->int_value(), 3);

  const base::Error failed = base::Errorf("cannot flatten");
  auto failing = std::make_shared<FailingItem>();
  failing->err = failed;
  EditorItem item;
  // The failing item stands in the middle, so that one element comes before the error and one
  // after it.
  item.PrivatePopUp.emplace(std::vector<std::shared_ptr<MenuItem>>{std::make_shared<MenuItem>(), failing, std::make_shared<MenuItem>()});
  item.PrivateAccept = {"txt"};
  flatten::Flatten partial;
  EXPECT_TRUE(base::Is(item.Flatten_(base::Background(), partial), failed));
  auto nodes = Nodes(partial, "editorItem");
  ASSERT_FALSE(nodes.empty());
  // The list's node, with its full length of 3, is written before its elements are walked. It
  // therefore survives the failure, and no other field's node follows it.
  EXPECT_EQ(nodes.back(), "popUp exists weight=18 length=3");
  auto elements = partial.Cursor();
  ASSERT_TRUE(elements.Field("popUp"));
  // Each check works on a clone, which leaves the cursor itself at popUp for the next one. Index 0
  // was written before the error; index 2 was never reached.
  EXPECT_TRUE(elements.Clone().Index(0));
  EXPECT_FALSE(elements.Clone().Index(2));
}

}  // namespace flatten_test
}  // namespace ui::specification::inmemory
