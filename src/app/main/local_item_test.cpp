/*
 * Builds list rows from JSON text and checks what comes out of them: the cell a row makes, the
 * forms its controls send, the types it offers to a drag or the clipboard, and where its text is
 * drawn. The rows of a test share the fixture's recording delegate, so the forms they send gather
 * in one list in the order of sending. A cell is made from its item and then follows it, so a
 * later update of the item must show in a cell that already exists.
 */
#include "app/main/local_item.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/main/main_testing.h"
#include "app/window/window_testing.h"

namespace app::main {
namespace local_item_test {

using app::window::testing::Dict;

// The cell classes carry no Q_OBJECT, so their meta-object could not tell them apart; the casts
// can. They are siblings, so the order of the casts does not matter, and a null cell gives "none".
std::string Kind(QWidget* cell) {
  if (dynamic_cast<KIVOQKALocalItemView*>(cell)) return "KIVOQKALocalItemView";
  if (dynamic_cast<KIVOQKALocalItemGroupView*>(cell)) return "KIVOQKALocalItemGroupView";
  if (dynamic_cast<KIVOQKALocalItemPromptView*>(cell)) return "KIVOQKALocalItemPromptView";
  if (dynamic_cast<KIVOQKALocalItemLogView*>(cell)) return "KIVOQKALocalItemLogView";
  return "none";
}

class Items : public testing::WithDesktop {
 protected:
  // The item gets a raw pointer to the fixture's delegate, so it must not be used after the test's
  // body ends.
  std::shared_ptr<KIVOQKALocalItem> Item(std::string_view json) {
    auto item = std::make_shared<KIVOQKALocalItem>(&delegate, "");
    item->updateIfNeededWithUnderlyingItem(Dict(json), nullptr);
    return item;
  }
  app::window::testing::Recording delegate;
};

TEST_F(Items, CellsFollowTheirItemsAndSendItsForms) {
  struct Case {
    const char* json;
    const char* cell;  // the class of the cell
    // These flags are compared only for a KIVOQKALocalItemView; in the rows for other cells they
    // are not read.
    bool checkShown, checkEnabled, promptShown, promptEnabled, editable;
    std::string promptText;
  };
  // The check box appears once "enabled" is present, whatever its value, and can be clicked only
  // with "toggleEnabled". The prompt button needs "prompt" to appear and a form inside it to be
  // enabled, so the third case shows "Go" greyed out. A prompt without text reads "-". A missing
  // or unknown type falls back to KIVOQKALocalItemView.
  std::vector<Case> cases = {
      {R"({"id":"a","type":"item","name":"A"})", "KIVOQKALocalItemView", false, false, false, false, false, ""},
      {R"({"id":"a","type":"item","enabled":true})", "KIVOQKALocalItemView", true, false, false, false, false, ""},
      {R"({"id":"a","enabled":false,"toggleEnabled":{"id":"t"},"setName":{"id":"n"},"prompt":{"text":"Go"}})",
       "KIVOQKALocalItemView", true, true, true, false, true, "Go"},
      {R"({"id":"a","type":"other","prompt":{"form":{"id":"p"}}})", "KIVOQKALocalItemView", false, false, true, true,
       false, "-"},
      {R"({"id":"a","type":"group","name":"G"})", "KIVOQKALocalItemGroupView", false, false, false, false, false, ""},
      {R"({"id":"a","type":"prompt","prompt":{"text":"Do","form":{"id":"p"}}})", "KIVOQKALocalItemPromptView", false,
       false, true, true, false, "Do"},
      {R"({"id":"a","type":"log","name":"L"})", "KIVOQKALocalItemLogView", false, false, false, false, false, ""},
  };
  for (const Case& c : cases) {
    auto item = Item(c.json);
    // Made without an owner widget, so the test deletes the cell itself, before the item goes.
    std::unique_ptr<QWidget> cell(item->viewForColumn("item", 0, nullptr));
    EXPECT_EQ(Kind(cell.get()), c.cell) << c.json;
    if (auto* view = dynamic_cast<KIVOQKALocalItemView*>(cell.get())) {
      // isHidden() and not isVisible(): the cell is never shown in this loop, so isVisible() would
      // be false for every control.
      EXPECT_EQ(!view->enabled()->isHidden(), c.checkShown) << c.json;
      EXPECT_EQ(view->enabled()->isEnabled(), c.checkEnabled) << c.json;
      EXPECT_EQ(!view->prompt()->isHidden(), c.promptShown) << c.json;
      EXPECT_EQ(view->prompt()->isEnabled(), c.promptEnabled) << c.json;
      // The name is text until an edit begins, which only a name that can
      // be set allows.
      EXPECT_TRUE(view->name()->isReadOnly()) << c.json;
      EXPECT_EQ(view->beginEditingName(), c.editable) << c.json;
      EXPECT_EQ(!view->name()->isReadOnly(), c.editable) << c.json;
      if (c.promptShown) {
        EXPECT_EQ(view->prompt()->text().toStdString(), c.promptText) << c.json;
      }
    }
    if (auto* view = dynamic_cast<KIVOQKALocalItemPromptView*>(cell.get())) {
      EXPECT_EQ(view->prompt()->text().toStdString(), c.promptText);
      EXPECT_TRUE(view->help()->isHidden()) << "no help, no help button";
    }
  }

  // A cell follows its item's changes; its controls send the item's forms.
  auto item = Item(R"({"id":"a","name":"A","enabled":false,"toggleEnabled":{"id":"t","action":"/t"},
                       "setName":{"id":"n","action":"/n"},"form":{"id":"f"}})");
  std::unique_ptr<QWidget> cell(item->viewForColumn("item", 0, nullptr));
  auto* view = dynamic_cast<KIVOQKALocalItemView*>(cell.get());
  ASSERT_NE(view, nullptr);
  cell->show();
  // Must come before the update below, which takes the toggle form away: click() does nothing on a
  // disabled check box.
  view->enabled()->click();
  // The new dictionary replaces the old one whole. "toggleEnabled" and "form" are gone, and
  // "setName" has lost its action, which is why the rename form further down has no "/n".
  item->updateIfNeededWithUnderlyingItem(Dict(R"({"id":"a","name":"B","enabled":true,"setName":{"id":"n"}})"),
                                         nullptr);
  EXPECT_EQ(view->name()->text().toStdString(), "B");
  EXPECT_TRUE(view->enabled()->isChecked());
  EXPECT_FALSE(view->enabled()->isEnabled()) << "no toggle form any more";
  // Escape ends an edit without a rename; Return renames.
  ASSERT_TRUE(view->beginEditingName());
  view->name()->setText("D");
  QTest::keyClick(view->name(), Qt::Key_Escape);
  EXPECT_FALSE(view->editingName());
  EXPECT_EQ(view->name()->text().toStdString(), "B");
  ASSERT_TRUE(view->beginEditingName());
  view->name()->setText("C");
  QTest::keyClick(view->name(), Qt::Key_Return);
  EXPECT_FALSE(view->editingName());
  EXPECT_TRUE(view->name()->isReadOnly());
  item->perform();
  // The click, the Return and perform() make three; the edit ended by Escape must add none, or the
  // indexes below would shift.
  ASSERT_EQ(delegate.forms.size(), 3u);
  EXPECT_EQ(delegate.forms[0]->identifier().value_or(""), "toggleenabled");
  EXPECT_EQ(local::Describe(base::reflect::Any(*delegate.forms[0]->form())), R"({"action":"/t","id":"t"})");
  EXPECT_EQ(delegate.forms[1]->identifier().value_or(""), "setname");
  // The new name travels as an input added to the form's own dictionary.
  EXPECT_EQ(local::Describe(base::reflect::Any(*delegate.forms[1]->form())),
            R"({"id":"n","inputs":[{"name":"name","value":"C"}]})");
  EXPECT_EQ(delegate.forms[2]->form(), nullptr) << "no form left: a wrapper without one";
}

TEST_F(Items, WritesWhatASelectableRowOffers) {
  EXPECT_TRUE(Item(R"({"id":"a","name":"A"})")->writableTypes().empty());
  auto plain = Item(R"({"id":"a","selectable":true,"name":"A","description":"B","enabled":true})");
  // The order counts as well as the content, since whole vectors are compared. Without a menu
  // there is neither a file nor a delete form to offer.
  EXPECT_EQ(plain->writableTypes(), (std::vector<std::string>{"text/plain", kEventStoreIDType}));
  EXPECT_EQ(plain->plainText().toStdString(), "- [X] A\n\tB");
  auto full = Item(R"({"id":"a","selectable":true,"name":"A","menu":[
      {"type":"item","id":"copy","form":{"id":"copy"}},{"type":"item","id":"delete","form":{"id":"delete","action":"/d"}}]})");
  EXPECT_EQ(full->writableTypes(),
            (std::vector<std::string>{"text/plain", "text/uri-list", kEventStoreIDType, kDeleteFormType}));
  // Without "enabled" the brackets hold a space, and without a description the second line is just
  // its tab.
  EXPECT_EQ(full->plainText().toStdString(), "- [ ] A\n\t");
  QMimeData data;
  // The file type is left out here, as writing it would wait for an answer to the "copy" form.
  full->writeType(kEventStoreIDType, data);
  full->writeType(kDeleteFormType, data);
  EXPECT_EQ(data.data(kEventStoreIDType).toStdString(), "a");
  EXPECT_NE(data.data(kDeleteFormType).toStdString().find("<string>/d</string>"), std::string::npos);
}

// A row's name and detail stand at the leading edge of its layout, as its
// picture and check box do: at the right in a right-to-left layout
// (-reverse), though their text runs left to right.
TEST_F(Items, NamesStandAtTheLeadingEdge) {
  for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    QApplication::setLayoutDirection(direction);
    auto item = Item(R"({"id":"a","type":"item","name":"Nap","description":"Daily","enabled":true})");
    std::unique_ptr<QWidget> cell(item->viewForColumn("item", 0, nullptr));
    // Put back before the cell is laid out and drawn, so the cell has to keep the direction it was
    // made under, and later tests start left to right.
    QApplication::setLayoutDirection(Qt::LeftToRight);
    cell->resize(600, 60);
    cell->show();
    // Lets the event loop show and lay out the cell before its pixels are read.
    testing::Spin(50);
    for (const char* part : {"name", "detail"}) {
      auto* text = cell->findChild<QWidget*>(part);
      ASSERT_NE(text, nullptr) << part;
      // The columns where the text's pixels lie (apart from the ground).
      QImage shown = cell->grab(QRect(text->mapTo(cell.get(), QPoint(0, 0)), text->size())).toImage();
      // The corner pixel serves as the background, which holds as long as no text reaches it.
      const int ground = qGray(shown.pixel(0, 0));
      // Start values that no pixel can give: if nothing is drawn, last stays -1 and the check
      // after the loops stops the test.
      int first = shown.width(), last = -1;
      for (int x = 0; x < shown.width(); ++x)
        for (int y = 0; y < shown.height(); ++y)
          if (std::abs(qGray(shown.pixel(x, y)) - ground) > 40) {
            first = std::min(first, x);
            last = std::max(last, x);
          }
      ASSERT_GE(last, 0) << part << ": no text drawn";
      const bool rightToLeft = direction == Qt::RightToLeft;
      // Only the left end of the text is compared with the middle. In a field 400 wide, text from
      // 4 to 30 gives 4 > 200, false, as left to right wants; text from 370 to 396 gives true.
      EXPECT_EQ(first > shown.width() / 2, rightToLeft)
          << part << (rightToLeft ? " right to left" : " left to right") << ": drawn from " << first << " to " << last
          << " of " << shown.width();
    }
  }
}

}  // namespace local_item_test
}  // namespace app::main
