// The interface model's record validators, through the in-memory records and
// records whose getters are made to fail or to hand out other collections.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/specification/runtime/core/dynamic_default.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/validation/constraint.h"
#include "common/specification/runtime/validation/report.h"
#include "ui/specification/inmemory/records.h"
#include "ui/specification/validators.h"

namespace ui::specification::inmemory {
namespace validators_test {

namespace rt = ::common::specification::runtime;
namespace validation = rt::validation;
using Texts = std::map<std::string, std::vector<std::string>>;

const char kNotAChoice[] = "The value is not a valid choice.";
const char kCannotBeUsed[] = "This value can not be used.";

// Closes counted in the order they happen, by the name of the list.
struct Closes {
  std::vector<std::string> order;
  template <class T>
  Collection Of(std::string name, std::vector<T> items) {
    return Collection(*rt::NewSliceIterator(std::move(items), [this, name] {
      order.push_back(name);
      return base::Error();
    }));
  }
};

// An editor item whose margins and groups say what a test wants.
struct EditorItemWith : EditorItem {
  std::function<Got<Collection>()> group;
  bool noLeading = false;
  Got<Collection> Group(const base::Context& ctx) const override {
    return group ? group() : EditorItem::Group(ctx);
  }
  Got<std::shared_ptr<::ui::specification::EditorMargin>> Leading(const base::Context& ctx) const override {
    if (noLeading) return {};
    return EditorItem::Leading(ctx);
  }
};

// An editor whose items are any collection.
struct EditorWith : Editor {
  std::function<Got<Collection>()> items;
  Got<Collection> Items(const base::Context&) const override { return items(); }
};

std::shared_ptr<EditorItem> Margined() {
  auto item = std::make_shared<EditorItem>();
  item->PrivateLeading = std::make_shared<EditorMargin>();
  item->PrivateTrailing = std::make_shared<EditorMargin>();
  return item;
}

TEST(RecordValidatorsTest, FailedChecksAreReportedByPath) {
  const base::Context ctx = base::Background();
  // The failed fields' texts (the containers the embedding adds left out).
  auto texts = [](const validation::ReportPtr& r) {
    Texts out;
    if (r) std::erase_if(out = r->PresentationErrors(), [](const auto& entry) { return entry.second.empty(); });
    return out;
  };

  Item item;
  item.PrivateType = ItemType(0);
  EXPECT_EQ(texts(item.Validate_(ctx).value()), (Texts{{"type", {kNotAChoice}}}));

  Editor editor;
  auto second = Margined();
  second->PrivateType = EditorItemType(0);
  second->PrivateStyle = EditorItemStyle(0);
  editor.PrivateItems.items = {Margined(), second};
  EXPECT_EQ(texts(editor.Validate_(ctx).value()),
            (Texts{{"items[1].type", {kNotAChoice}}, {"items[1].style", {kNotAChoice}}}));

  auto deepest = std::make_shared<MenuItem>();
  deepest->PrivateState = MenuItemState(0);
  auto middle = std::make_shared<MenuItem>();
  middle->PrivateSubitems.emplace(std::vector<std::shared_ptr<MenuItem>>{deepest});
  MenuItem top;
  top.PrivateSubitems.emplace(std::vector<std::shared_ptr<MenuItem>>{middle});
  EXPECT_EQ(texts(top.Validate_(ctx).value()), (Texts{{"subitems[0].subitems[0].state", {kNotAChoice}}}));

  // Optional colours are tested only when present; absent enumerations read
  // as their defaults.
  EditorGroup group;
  group.PrivateFillColour = EditorColour(0);
  EXPECT_EQ(texts(group.Validate_(ctx).value()), (Texts{{"fillColour", {kNotAChoice}}}));

  // A missing required margin: its own constraint, and the other margin is
  // still tested.
  EditorItemWith missing;
  missing.noLeading = true;
  missing.PrivateTrailing = std::make_shared<EditorMargin>();
  auto report = missing.Validate_(ctx).value();
  EXPECT_EQ(texts(report), (Texts{{"leading", {kCannotBeUsed}}}));
  auto* c = base::As<validation::ConstraintError>(report->Errors().at("leading").at(0));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(static_cast<int>(c->C), 0);
}

TEST(RecordValidatorsTest, WhatIsNotTestedPasses) {
  const base::Context ctx = base::Background();
  Form form;
  form.PrivateId = FormIdentifier(0);
  Locale locale;
  locale.PrivateType = LocaleType(0);
  MenuItem repeated;
  repeated.PrivatePossibleText = {"a", "a"};
  Menus menus;
  menus.PrivateDefaultToolbarItems.items = {"space", "space"};
  Item item;
  item.PrivateMenu.emplace(std::vector<std::shared_ptr<MenuItem>>{std::make_shared<MenuItem>()});
  item.PrivateMenu->front()->PrivateType = MenuItemType(0);  // "menu" of an item is not visited
  EXPECT_EQ(form.Validate_(ctx).value(), nullptr);
  EXPECT_EQ(locale.Validate_(ctx).value(), nullptr);
  EXPECT_EQ(repeated.Validate_(ctx).value(), nullptr);
  EXPECT_EQ(menus.Validate_(ctx).value(), nullptr);
  EXPECT_EQ(item.Validate_(ctx).value(), nullptr);
  EXPECT_EQ(ValidateWindow(ctx, nullptr).value(), nullptr);
}

TEST(RecordValidatorsTest, AnUnexpandedHookedPartIsAnErrorUnlessTheContextIgnoresIt) {
  Window window;
  auto plain = window.Validate_(base::Background());
  ASSERT_FALSE(plain);
  EXPECT_TRUE(base::Is(plain.error(), rt::ErrDynamicDefaultAccessor));
  auto ignored = window.Validate_(validation::WithIgnoreDynamicDefaultErrors(base::Background()));
  ASSERT_TRUE(ignored);
  EXPECT_EQ(*ignored, nullptr);
  window.PrivateState = std::make_shared<WindowState>();
  EXPECT_EQ(window.Validate_(base::Background()).value(), nullptr);
}

TEST(RecordValidatorsTest, AnErrorStopsValidationAndEveryCollectionIsClosedOnceLastFirst) {
  const base::Context ctx = base::Background();
  const base::Error broken = base::Errorf("groups unavailable");
  Closes closes;

  // A failed type, then a failing group getter: the error alone.
  EditorItemWith failing;
  failing.PrivateType = EditorItemType(0);
  failing.group = [&] { return Got<Collection>{std::nullopt, broken}; };
  auto got = failing.Validate_(ctx);
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), broken));

  // An element of another kind.
  EditorWith foreign;
  foreign.items = [&] { return Got<Collection>{closes.Of("items", std::vector{std::make_shared<Form>()}), {}}; };
  got = foreign.Validate_(ctx);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "unexpected type");
  EXPECT_EQ(closes.order, (std::vector<std::string>{"items"}));

  // Two lists of the item, and a report: both closed, the last first.
  closes.order.clear();
  auto item = std::make_shared<EditorItemWith>();
  item->PrivateLeading = std::make_shared<EditorMargin>();
  item->PrivateTrailing = std::make_shared<EditorMargin>();
  auto zero = std::make_shared<EditorGroup>();
  zero->PrivateType = EditorGroupType(0);
  item->group = [&] { return Got<Collection>{closes.Of("group", std::vector{zero}), {}}; };
  EditorWith editor;
  editor.items = [&] {
    return Got<Collection>{closes.Of("items", std::vector<std::shared_ptr<EditorItem>>{item}), {}};
  };
  auto report = editor.Validate_(ctx).value();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->PresentationErrors().at("items[0].group[0].type"), std::vector<std::string>{kNotAChoice});
  EXPECT_EQ(closes.order, (std::vector<std::string>{"group", "items"}));
}

}  // namespace validators_test
}  // namespace ui::specification::inmemory
