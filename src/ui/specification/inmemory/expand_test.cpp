// Default expansion of the interface model's in-memory records through the
// nine default hooks, and the check that every hook is installed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "ui/specification/hooks.h"
#include "ui/specification/inmemory/hooks_testing.h"
#include "ui/specification/inmemory/records.h"

namespace ui::specification::inmemory {
namespace expand_test {

using Hooks = testhooks::Hooks;

// Comparing whole JSON texts checks the order of the fields and which are left out, as well as
// their values.
std::string JSON(const auto& r) { return base::json::Marshal(r).value(); }

TEST(DefaultsTest, ValidDefaultsNamesEveryMissingHookInOrder) {
  // The slots are shared by the whole program. Declaring the installer first lets a test overwrite
  // or clear them freely, because its destructor restores what was there before.
  Hooks hooks;
  EXPECT_FALSE(ValidDefaults());
  // Asked twice, to show that the check itself changes nothing.
  EXPECT_FALSE(ValidDefaults());
  WindowStateDefault = nullptr;
  EXPECT_EQ(ValidDefaults().Message(), R"(missing defaults: ["WindowStateDefault"])");
  // WindowStateDefault was cleared first but comes last in the message below: the order is fixed
  // by the check, not by when a slot was emptied.
  AdjustableTriggerFormDefault = nullptr;
  CheckForUpdatesActionDefault = nullptr;
  EditorWindowDefault = nullptr;
  EditorItemLeadingDefault = nullptr;
  EditorItemTrailingDefault = nullptr;
  UndoableFormDefault = nullptr;
  WindowMenusDefault = nullptr;
  WindowUndoablesDefault = nullptr;
  EXPECT_EQ(ValidDefaults().Message(),
            R"(missing defaults: ["AdjustableTriggerFormDefault" "CheckForUpdatesActionDefault" )"
            R"("EditorWindowDefault" "EditorItemLeadingDefault" "EditorItemTrailingDefault" "UndoableFormDefault" )"
            R"("WindowMenusDefault" "WindowUndoablesDefault" "WindowStateDefault"])");
}

TEST(DefaultsTest, AnEmptyWindowGainsItsHookedPartsOnly) {
  Hooks hooks;
  Window w;
  ASSERT_FALSE(w.ExpandDefaults_(base::Background()));
  // The calls come in a fixed order, and a failure in an early hook keeps the later ones from
  // running.
  EXPECT_EQ(*hooks.calls, (std::vector<std::string>{"WindowMenusDefault", "WindowUndoablesDefault", "WindowStateDefault"}));
  // Lists that are always written appear as null when unset, while absent optional parts, such as
  // the toolbar, do not appear at all.
  EXPECT_EQ(JSON(w),
            R"({"id":"","title":"","subtitle":"","unsavedChanges":false,)"
            R"("menus":{"menu":null,"defaultToolbarItems":null,"allowedToolbarItems":null},)"
            R"("undoables":{"undoables":null,"redoables":null},)"
            R"("state":{"windowX":0,"windowY":0,"windowHeight":0,"windowWidth":0,"screenX":0,"screenY":0,)"
            R"("screenHeight":0,"screenWidth":0}})");
  // A second expansion calls no hook and changes nothing.
  const std::string once = JSON(w);
  // The hooks hold the same vector through a shared pointer, so clearing it resets the count
  // without cutting them off.
  hooks.calls->clear();
  ASSERT_FALSE(w.ExpandDefaults_(base::Background()));
  EXPECT_TRUE(hooks.calls->empty());
  EXPECT_EQ(JSON(w), once);
}

TEST(DefaultsTest, HookedRecordsAreExpandedAfterTheirCopy) {
  Hooks hooks;
  Editor editor;
  ASSERT_FALSE(editor.ExpandDefaults_(base::Background()));
  // The first hook gives an empty window, which is then expanded in its turn and calls the three
  // window hooks.
  EXPECT_EQ(*hooks.calls, (std::vector<std::string>{"EditorWindowDefault", "WindowMenusDefault",
                                                    "WindowUndoablesDefault", "WindowStateDefault"}));
  ASSERT_TRUE(editor.PrivateWindow);
  EXPECT_TRUE(editor.PrivateWindow->PrivateState);

  hooks.calls->clear();
  EditorItem item;
  // A leading margin already present keeps its hook from being called, so only the trailing one is
  // counted.
  item.PrivateLeading = std::make_shared<EditorMargin>();
  ASSERT_FALSE(item.ExpandDefaults_(base::Background()));
  EXPECT_EQ(*hooks.calls, (std::vector<std::string>{"EditorItemTrailingDefault"}));
  // Type and style need no hook: their defaults are fixed values.
  EXPECT_EQ(item.PrivateType, EditorItemType::kInfo);
  EXPECT_EQ(item.PrivateStyle, EditorItemStyle::kLabel);
  ASSERT_TRUE(item.PrivateTrailing);
  EXPECT_FALSE(item.PrivateTrailing->PrivateForm);

  Undoable step;
  ASSERT_FALSE(step.ExpandDefaults_(base::Background()));
  ASSERT_TRUE(step.PrivateForm);
  // The hook gave an empty form, so both values shown come from expanding the form afterwards.
  EXPECT_EQ(JSON(*step.PrivateForm), R"({"id":"unimplemented","method":"post"})");
}

TEST(DefaultsTest, FixedDefaultsFillOnlyWhatIsAbsentAllTheWayDown) {
  Hooks hooks;
  auto leaf = std::make_shared<MenuItem>();
  auto middle = std::make_shared<MenuItem>();
  // The leaf lies two levels below the top, so its type is filled only if expansion goes through
  // middle and past the null.
  middle->PrivateSubitems.emplace(std::vector<std::shared_ptr<MenuItem>>{nullptr, leaf});  // a null entry is skipped
  MenuItem top;
  top.PrivateSubitems.emplace(std::vector<std::shared_ptr<MenuItem>>{middle});
  top.PrivateState = MenuItemState::kOff;
  ASSERT_FALSE(top.ExpandDefaults_(base::Background()));
  EXPECT_EQ(leaf->PrivateType, MenuItemType::kUnimplemented);
  EXPECT_EQ(top.PrivateState, MenuItemState::kOff);
  // Fields without a default stay absent; in particular, the leaf gains no empty list of subitems.
  EXPECT_FALSE(top.PrivateHelp || top.PrivatePossibleText || leaf->PrivateSubitems);

  EditorGroup group;
  group.PrivateInset = EditorSize::kLarge;
  ASSERT_FALSE(group.ExpandDefaults_(base::Background()));
  // The inset given by the caller is kept and the other four fields are filled as usual. The two
  // colours have no default and so are missing from the text.
  EXPECT_EQ(JSON(group), R"({"id":"","type":"extend","inset":"large","strokeWidth":"normal","strokeRadius":"normal"})");

  // The lists that are always written are walked too, null entries skipped.
  Items items;
  items.PrivateItems_.items = {nullptr, std::make_shared<Item>()};
  auto prompt = std::make_shared<Prompt>();
  prompt->PrivateOptions.items = {std::make_shared<MenuItem>()};
  Window w;
  // The window points at this same prompt, so what expansion does to its options can be read
  // through the local pointer.
  w.PrivatePrompt = prompt;
  w.PrivateToolbar = std::make_shared<ToolbarState>();
  ASSERT_FALSE(items.ExpandDefaults_(base::Background()));
  ASSERT_FALSE(w.ExpandDefaults_(base::Background()));
  EXPECT_EQ(items.PrivateItems_.items[1]->PrivateType, ItemType::kItem);
  EXPECT_EQ(prompt->PrivateOptions.items[0]->PrivateType, MenuItemType::kUnimplemented);
  EXPECT_EQ(w.PrivateToolbar->PrivateStyle, ToolbarStyle::kIconAndLabel);

  Form form;
  form.PrivateMethod = "PATCH";
  ASSERT_FALSE(form.ExpandDefaults_(base::Background()));
  // The given method is kept as spelled; only the id is filled.
  EXPECT_EQ(JSON(form), R"({"id":"unimplemented","method":"PATCH"})");
}

TEST(DefaultsTest, TheFirstErrorStopsExpansionAndNothingIsRolledBack) {
  Hooks hooks;
  const base::Error failed = base::Errorf("menus unavailable");
  // A hook returns a value and an error together: here no value and the error, below neither.
  WindowMenusDefault = [&](const base::Context&) -> Got<std::shared_ptr<::ui::specification::Menus>> {
    return {std::nullopt, failed};
  };
  Window w;
  w.PrivateToolbar = std::make_shared<ToolbarState>();
  EXPECT_TRUE(base::Is(w.ExpandDefaults_(base::Background()), failed));
  // Menus is the first hooked part, so undoables and state are never tried.
  EXPECT_FALSE(w.PrivateMenus || w.PrivateUndoables || w.PrivateState);
  // The toolbar was already there, but nested records are reached only after the hooks, so its
  // style is still unset.
  EXPECT_FALSE(w.PrivateToolbar->PrivateStyle);

  // A hook that gives no record leaves its field absent, and expansion goes on.
  WindowMenusDefault = [](const base::Context&) -> Got<std::shared_ptr<::ui::specification::Menus>> { return {}; };
  // The same half-filled window is expanded again and picks up from what is absent.
  ASSERT_FALSE(w.ExpandDefaults_(base::Background()));
  EXPECT_FALSE(w.PrivateMenus);
  EXPECT_TRUE(w.PrivateState);

  // A hook not installed is named.
  WindowMenusDefault = nullptr;
  // The slot is needed because the menus are still absent. A missing hook is an error of the
  // expansion, not a skipped field.
  EXPECT_EQ(w.ExpandDefaults_(base::Background()).Message(), R"(missing defaults: ["WindowMenusDefault"])");
}

TEST(DefaultsTest, RecordsFilledFromOneHookShareNothing) {
  Hooks hooks;
  // The hook hands out this one object on each call. Were it stored as it is, both windows would
  // hold the same menus.
  auto shared = std::make_shared<Menus>();
  WindowMenusDefault = [&](const base::Context&) -> Got<std::shared_ptr<::ui::specification::Menus>> {
    return {std::shared_ptr<::ui::specification::Menus>(shared), {}};
  };
  Window a, b;
  ASSERT_FALSE(a.ExpandDefaults_(base::Background()));
  ASSERT_FALSE(b.ExpandDefaults_(base::Background()));
  ASSERT_TRUE(a.PrivateMenus && b.PrivateMenus);
  EXPECT_NE(a.PrivateMenus, b.PrivateMenus);
  EXPECT_NE(a.PrivateMenus, shared);
  // Different pointers alone would not prove that the contents are separate, so one copy is
  // changed and the other two are looked at.
  a.PrivateMenus->PrivateDefaultToolbarItems.items = {"space"};
  EXPECT_TRUE(b.PrivateMenus->PrivateDefaultToolbarItems.items.empty());
  EXPECT_TRUE(shared->PrivateDefaultToolbarItems.items.empty());
}

}  // namespace expand_test
}  // namespace ui::specification::inmemory
