#include "ui/defaults/defaults.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "ui/specification/hooks.h"
#include "ui/specification/inmemory/records.h"

namespace ui::defaults {
namespace {

namespace s = ::ui::specification;
namespace m = ::ui::specification::inmemory;

TEST(DynamicDefaults, FillEveryHookAndCompleteWithFreshEmptyRecords) {
  // A hook emptied after installation is installed again.
  ASSERT_FALSE(SetDynamicDefaults());
  s::AdjustableTriggerFormDefault = nullptr;
  s::WindowStateDefault = nullptr;
  std::string missing = s::ValidDefaults().Message();
  EXPECT_TRUE(missing.starts_with("missing defaults: ")) << missing;
  EXPECT_NE(missing.find("AdjustableTriggerFormDefault"), std::string::npos) << missing;
  EXPECT_NE(missing.find("WindowStateDefault"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("UndoableFormDefault"), std::string::npos) << missing;
  ASSERT_FALSE(SetDynamicDefaults());
  EXPECT_FALSE(s::ValidDefaults());

  // A window without menus, undoables and state gets three present, empty
  // records; a second window gets records of its own.
  base::Context ctx = base::Background();
  auto a = std::make_shared<m::Window>();
  auto b = std::make_shared<m::Window>();
  ASSERT_FALSE(a->ExpandDefaults_(ctx));
  ASSERT_FALSE(b->ExpandDefaults_(ctx));
  ASSERT_TRUE(a->PrivateMenus && a->PrivateUndoables && a->PrivateState);
  EXPECT_NE(a->PrivateMenus, b->PrivateMenus);
  EXPECT_NE(a->PrivateUndoables, b->PrivateUndoables);
  EXPECT_NE(a->PrivateState, b->PrivateState);
  EXPECT_EQ(base::json::Marshal(*a->PrivateState).value(), base::json::Marshal(m::WindowState()).value());

  // The two form hooks answer alike, each time with a new form.
  auto f1 = s::AdjustableTriggerFormDefault(ctx);
  auto f2 = s::UndoableFormDefault(ctx);
  ASSERT_TRUE(f1.value && f2.value);
  EXPECT_NE(*f1.value, *f2.value);
  EXPECT_TRUE(std::dynamic_pointer_cast<m::Form>(*f1.value));
  for (auto hook : {s::EditorItemLeadingDefault, s::EditorItemTrailingDefault}) {
    auto got = hook(ctx);
    EXPECT_FALSE(got.err);
    EXPECT_TRUE(got.value && std::dynamic_pointer_cast<m::EditorMargin>(*got.value));
  }
  EXPECT_TRUE(std::dynamic_pointer_cast<m::MenuItem>(*s::CheckForUpdatesActionDefault(ctx).value));
  EXPECT_TRUE(std::dynamic_pointer_cast<m::Window>(*s::EditorWindowDefault(ctx).value));
}

}  // namespace
}  // namespace ui::defaults
