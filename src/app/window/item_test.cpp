#include "app/window/item.h"

#include <QAction>
#include <QMenu>
#include <stdexcept>

#include "app/window/window_testing.h"
#include "local/local_testing.h"

namespace app::window {
namespace item_test {

using testing::Dict;
using testing::Parse;

class Items : public testing::WithApplication {
 protected:
  std::shared_ptr<KIVOQKAItem> Make() {
    auto item = std::make_shared<KIVOQKAItem>(&delegate, "editor/1");
    made.push_back(item.get());
    return item;
  }
  // The items for the dictionaries of json, reconciled with shown.
  KIVOQKAItemDifferences Reconcile(const std::vector<std::shared_ptr<KIVOQKAItem>>& shown, std::string_view json) {
    return KIVOQKAItemDifferences(shown, *Parse(json).As<local::Array>(), [this] { return Make(); }, nullptr);
  }
  static std::string Rows(int n, int changed = -1) {
    std::string out = "[";
    for (int i = 0; i < n; ++i)
      out += base::Sprintf(R"(%s{"id":"%d","type":"event","menu":[{"type":"item","id":"copy","text":"%s","form":{"id":"copy"}}]})",
                           i ? "," : "", i, i == changed ? "Copy it" : "Copy");
    return out + "]";
  }
  testing::Recording delegate;
  std::vector<KIVOQKAItem*> made;
};

TEST_F(Items, DifferencesKeepTheObjectsWhoseIdentifiersSurvive) {
  auto first = Reconcile({}, Rows(5));
  const auto five = first.items();
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(first.addedIndexes(), (std::set<size_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(first.removedIndexes().empty() && first.changedIndexes().empty());
  EXPECT_EQ(five[3]->identifier(), "3");
  EXPECT_EQ(five[3]->type(), "event");

  struct Case {
    std::string name, json;
    std::vector<int> kept;  // the shown item at each new place, -1 new
    std::set<size_t> added, removed, changed;
  };
  const std::vector<Case> cases = {
      {"equal", Rows(5), {0, 1, 2, 3, 4}, {}, {}, {}},
      {"reversed",
       R"([{"id":"4","type":"event","menu":[{"type":"item","id":"copy","text":"Copy","form":{"id":"copy"}}]},)"
       R"({"id":"3","type":"event","menu":[{"type":"item","id":"copy","text":"Copy","form":{"id":"copy"}}]},)"
       R"({"id":"2","type":"event","menu":[{"type":"item","id":"copy","text":"Copy","form":{"id":"copy"}}]},)"
       R"({"id":"1","type":"event","menu":[{"type":"item","id":"copy","text":"Copy","form":{"id":"copy"}}]},)"
       R"({"id":"0","type":"event","menu":[{"type":"item","id":"copy","text":"Copy","form":{"id":"copy"}}]}])",
       {4, 3, 2, 1, 0}, {}, {}, {}},
      {"shortened", Rows(2), {0, 1}, {}, {2, 3, 4}, {}},
      {"one changed", Rows(5, 2), {0, 1, 2, 3, 4}, {}, {}, {2}},
      {"the third removed",
       R"([{"id":"0","type":"event","menu":[{"type":"item","id":"copy","text":"Copy","form":{"id":"copy"}}]},)"
       R"({"id":"1","type":"event","menu":[{"type":"item","id":"copy","text":"Copy","form":{"id":"copy"}}]},)"
       R"({"id":"3","type":"event","menu":[{"type":"item","id":"copy","text":"Copy","form":{"id":"copy"}}]},)"
       R"({"id":"4","type":"event","menu":[{"type":"item","id":"copy","text":"Copy","form":{"id":"copy"}}]}])",
       {0, 1, 3, 4}, {}, {2}, {}},
      {"a new id twice, a known one twice", R"([{"id":"9"},{"id":"9"},{"id":"1"},{"id":"1","type":"x"}])",
       {-1, -1, 1, 1}, {0, 1}, {0, 2, 3, 4}, {2, 3}},
      {"empty", "[]", {}, {}, {0, 1, 2, 3, 4}, {}},
  };
  for (const Case& c : cases) {
    auto next = Reconcile(five, c.json);
    ASSERT_EQ(next.items().size(), c.kept.size()) << c.name;
    for (size_t k = 0; k < c.kept.size(); ++k) {
      if (c.kept[k] >= 0)
        EXPECT_EQ(next.items()[k], five[static_cast<size_t>(c.kept[k])]) << c.name << " " << k;
      else
        EXPECT_TRUE(std::ranges::find(five, next.items()[k]) == five.end()) << c.name << " " << k;
    }
    EXPECT_EQ(next.addedIndexes(), c.added) << c.name;
    EXPECT_EQ(next.removedIndexes(), c.removed) << c.name;
    EXPECT_EQ(next.changedIndexes(), c.changed) << c.name;
    // Back to the first list for the next case.
    (void)Reconcile(five, Rows(5));
  }
}

TEST_F(Items, AChangedItemRebuildsItsContextMenuWhichSendsItsForms) {
  auto first = Reconcile({}, Rows(3));
  auto item = first.items()[2];
  ASSERT_EQ(item->menu()->menu()->actions().size(), 1);
  EXPECT_EQ(item->menu()->menu()->actions()[0]->text(), "Copy");
  auto next = Reconcile(first.items(), Rows(3, 2));
  EXPECT_EQ(next.changedIndexes(), std::set<size_t>{2});
  QAction* copy = item->menu()->menu()->actions()[0];
  EXPECT_EQ(copy->text(), "Copy it");
  copy->trigger();
  ASSERT_EQ(delegate.forms.size(), 1u);
  const KIVOQKAForm& sent = *delegate.forms[0];
  EXPECT_EQ(sent.sender(), item.get());
  EXPECT_EQ(local::Describe(*sent.form()), R"({"id":"copy"})");
  EXPECT_EQ(sent.identifier(), "copy");
  EXPECT_EQ(sent.relativePath(), "editor/1");
  EXPECT_EQ(sent.additionalInputs(), nullptr);
  // Equal by identifier alone.
  EXPECT_TRUE(*item == *next.items()[2]);
  EXPECT_FALSE(*item == *next.items()[1]);
}

TEST_F(Items, TheBaseItemMakesNoViewAndAsksItsDelegateForPictures) {
  KIVOQKAItem item(&delegate, "");
  EXPECT_THROW(
      {
        try {
          item.viewForColumn("name", 0, nullptr);
        } catch (const std::logic_error& e) {
          EXPECT_TRUE(std::string(e.what()).starts_with("You must override ")) << e.what();
          throw;
        }
      },
      std::logic_error);
  bool answered = false;
  item.imageWithRelativePath("uii/builtin/sun", {16, 16}, [&](std::optional<local::Image> image) {
    answered = true;
    EXPECT_FALSE(image);
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(delegate.images, std::vector<std::string>{"uii/builtin/sun"});
  KIVOQKAItem orphan(nullptr, "");
  answered = false;
  orphan.imageWithRelativePath("uii/builtin/sun", {16, 16}, [&](std::optional<local::Image> image) {
    answered = !image;
  });
  EXPECT_TRUE(answered);
}

TEST_F(Items, FormsTakeTheirIdentifierFromTheFormAndCopiesReplaceTheInputs) {
  QObject sender;
  const local::Dictionary form = Dict(R"({"id":"set window state","action":"/main-window-set-state"})");
  auto made = std::make_shared<KIVOQKAForm>(&sender, &form, *Parse(R"([{"name":"a","value":"1"}])").As<local::Array>(),
                                            std::nullopt, "main-window");
  EXPECT_EQ(made->identifier(), "set window state");
  auto copy = made->copyWithAdditionalInputs(*Parse(R"([{"name":"window x","value":"3"}])").As<local::Array>());
  EXPECT_EQ(copy->sender(), &sender);
  EXPECT_EQ(copy->identifier(), "set window state");
  EXPECT_EQ(copy->relativePath(), "main-window");
  EXPECT_EQ(local::Describe(*copy->additionalInputs()), R"([{"name":"window x","value":"3"}])");
  EXPECT_EQ(local::Describe(*made->additionalInputs()), R"([{"name":"a","value":"1"}])");

  auto action = KIVOQKAForm::withAction(&sender, "/software-update");
  EXPECT_EQ(local::Describe(*action->form()), R"({"action":"/software-update"})");
  EXPECT_EQ(action->identifier(), std::nullopt);
  EXPECT_EQ(action->relativePath(), "");
  const local::Dictionary named = Dict(R"({"id":"x"})");
  EXPECT_EQ(KIVOQKAForm(&sender, &named, std::nullopt, "prompt", "").identifier(), "prompt");
}

TEST_F(Items, SendingAndWaitingHandsOnTheSendersAnswer) {
  auto form = KIVOQKAForm::withAction(nullptr, "/items-export");
  // Answered from another thread while the main loop turns.
  delegate.answer = [](KIVOQKAFormSender::Completion completion) {
    std::thread([completion] { completion(std::string("exported"), nullptr, {}); }).detach();
  };
  std::optional<std::string> body;
  int calls = 0;
  local::testing::LogLines log;
  sendFormAndWait(delegate, form, [&](std::optional<std::string> data, auto, base::Error error) {
    ++calls;
    body = data;
    EXPECT_FALSE(error);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(body, "exported");
  EXPECT_EQ(log.Take(), std::vector<std::string>{"WARNING: waiting for semaphore on main thread: form send"});
  ASSERT_EQ(delegate.forms.size(), 1u);
  EXPECT_EQ(delegate.forms[0], form);
}

}  // namespace item_test
}  // namespace app::window
