// Editor windows, items, views and transformers without a daemon: a
// recording delegate stands for the main window controller.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QValidator>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/editor/editor_controller.h"
#include "app/editor/transformers.h"
#include "app/window/layout.h"
#include "base/json/json.h"
#include "local/platform.h"
#include "local/segmented_control.h"

namespace app::editor {
namespace {

using app::window::KIVOQKAForm;
using app::window::KIVOQKALayout;

// Bad JSON is reported as a non-fatal failure and yields an empty dictionary, as does a root that
// is no dictionary, so the caller goes on with an empty state and may fail again further down.
local::Dictionary Parse(const std::string& json) {
  base::reflect::Any any;
  base::Error err = base::json::Unmarshal(json, any);
  EXPECT_FALSE(err) << err.Message();
  const auto* d = any.As<local::Dictionary>();
  return d ? *d : local::Dictionary{};
}

// Joins the inputs with nothing between them, so a check box shows as
// {"name":"name","value":"on"}{"name":"value","value":"1"}. A form without additional inputs gives
// an empty string.
std::string Inputs(const KIVOQKAForm& form) {
  std::string out;
  if (const local::Array* inputs = form.additionalInputs())
    for (const auto& input : *inputs) out += local::Describe(input);
  return out;
}

// Keeps each form in the order sent and answers none by itself. A test plays the daemon by calling
// a kept completion, or by handing the controller a new state.
class Recorder : public app::window::KIVOQKAWindowControllerDelegate {
 public:
  void sendForm(std::shared_ptr<KIVOQKAForm> form) override { forms.push_back(form); }
  // An empty completion is not kept, so completions can be shorter than forms and the indexes of
  // the two lists do not correspond.
  void sendForm(std::shared_ptr<KIVOQKAForm> form, Completion completion) override {
    forms.push_back(form);
    if (completion) completions.push_back(std::move(completion));
  }
  // Completes before returning and without an image, so no test waits for a picture.
  void imageWithRelativePath(const std::string&, local::Size,
                             std::function<void(std::optional<local::Image>)> completion) override {
    completion(std::nullopt);
  }
  std::optional<local::Image> imageWithRelativePath(const std::string&, local::Size, std::string_view,
                                                    base::Error*) override {
    return std::nullopt;
  }
  // "ID|ACTION|INPUTS" of each form sent.
  std::vector<std::string> Sent() const {
    // An absent identifier or action turns into an empty part and both bars stay, so
    // "close|/editor/e1/close|" is a form without inputs.
    std::vector<std::string> out;
    for (const auto& f : forms)
      out.push_back(f->identifier().value_or("") + "|" +
                    local::KIVOQKLEncoding::stringFromDictionary(f->form(), "action", "").value_or("") + "|" +
                    Inputs(*f));
    return out;
  }
  std::vector<std::shared_ptr<KIVOQKAForm>> forms;
  std::vector<Completion> completions;
};

// Each test gets its own controller and recorder, so forms sent in one test are not counted in
// another.
class Editor : public ::testing::Test {
 protected:
  // Each call hands over a whole state, not a change to the last one: an item left out of the list
  // loses its view. The items are spliced in as text, so they must be a complete JSON array.
  void Apply(const std::string& items) {
    controller->updateState(Parse(R"({"id":"e1","items":)" + items + "}"), nullptr, "editor");
  }
  // The identifiers of the views top to bottom.
  std::string Order() {
    // The comma depends on the text gathered so far, which gives "a,b" for two views and an empty
    // string for none.
    std::string out;
    for (auto* v : controller->editorViewController().views())
      out += (out.empty() ? "" : ",") + v->item()->identifier().value_or("");
    return out;
  }
  template <class W>
  W* Control(const std::string& id) {
    // The result is null both when no view has the identifier and when the control is of another
    // class, so tests check it before using it where either could happen.
    for (auto* v : controller->editorViewController().views())
      if (v->item()->identifier() == id) return dynamic_cast<W*>(v->control());
    return nullptr;
  }
  // Looks in the controller's map and not in its list of views, so a test that uses this together
  // with Order sees whether the two agree.
  KIVOQKAEditorItemView* View(const std::string& id) {
    auto& current = controller->editorViewController().currentByIdentifier();
    auto found = current.find(id);
    return found == current.end() ? nullptr : found->second;
  }
  // Declared before the controller, which holds its address: members are destroyed in reverse
  // order, so the recorder is still there while the controller goes.
  Recorder recorder;
  std::unique_ptr<KIVOQKAEditorController> controller =
      std::make_unique<KIVOQKAEditorController>("e1", &recorder);
};

TEST_F(Editor, WindowIsNamedSizedAndClosesOnlyThroughTheDaemon) {
  // The state has not arrived yet, so this is the window as the constructor leaves it, with "-"
  // for a title.
  QMainWindow* w = controller->window();
  EXPECT_EQ(w->objectName(), "editor-e1");
  EXPECT_EQ(w->windowTitle(), "-");
  // No wider or taller than the screen's free area, and inside it.
  const double width = 1.5 * KIVOQKALayout::readableWidth();
  const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
  // lround gives a long and the rectangle an int, hence the explicit type for min. The height
  // below comes from the wished width, not from the one cut to the screen.
  EXPECT_EQ(w->width(), std::min<long>(std::lround(width), free.width()));
  EXPECT_EQ(w->height(), std::min<long>(std::lround(1.41 * width), free.height()));
  EXPECT_TRUE(free.contains(w->frameGeometry())) << w->x() << "," << w->y();
  // Cascading: from zero the window stays; else it moves to the point.
  const QPoint at = w->pos();
  // The answer is the point for the next window, 22 further right and down. For a zero point it is
  // reckoned from where the window stands, for {40, 50} from that point, giving {62, 72}.
  EXPECT_EQ(controller->cascadeTopLeftFromPoint({0, 0}), at + QPoint(22, 22));
  EXPECT_EQ(controller->cascadeTopLeftFromPoint({40, 50}), QPoint(62, 72));
  EXPECT_EQ(w->pos(), QPoint(40, 50));

  controller->updateState(Parse(R"({"id":"e1","window":{"title":"Backup","menus":{"menu":[
      {"id":"close","type":"item","form":{"id":"close","action":"/editor/e1/close"}}]}}})"),
                          nullptr, "editor");
  // Qt keeps the "[*]" placeholder for the modified mark in the title it returns, so it is taken
  // out before the texts are compared.
  EXPECT_EQ(w->windowTitle().remove("[*]"), "Backup");
  w->show();
  // close() returns false when the close event is refused. The window therefore stays up, and the
  // one visible effect is the menu's "close" form going to the recorder.
  EXPECT_FALSE(w->close());
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(recorder.Sent(), (std::vector<std::string>{"close|/editor/e1/close|"}));
  // The save item stays off while the menus hold no "save" form.
  QAction* save = nullptr;
  for (QAction* a : w->findChildren<QAction*>())
    if (a->objectName() == "save") save = a;
  ASSERT_NE(save, nullptr);
  // The menu of this state has a "close" form alone, so validation has to turn the save action
  // down.
  EXPECT_FALSE(controller->validateUserInterfaceItem(save));
  controller->close();
}

// The frame store waits while a close is on its way: behind the close it
// would reach a daemon that has dropped the editor. A state after the
// answer (the daemon kept the editor) lets the frame go.
TEST_F(Editor, NoFrameIsSentBehindAClose) {
  // The "set window state" entry gives the frame store its form. The same text is applied again at
  // the end, so the second update differs from the first in nothing but its time of arrival.
  const std::string state = R"({"id":"e1","window":{"title":"Backup","menus":{"menu":[
      {"id":"close","type":"item","form":{"id":"close","action":"/editor/e1/close"}},
      {"id":"set window state","type":"item","form":{"id":"set window state","action":"/editor/e1/frame"}}]}}})";
  controller->updateState(Parse(state), nullptr, "editor");
  QMainWindow* w = controller->window();
  w->show();
  // A window not yet exposed may still get moves and resizes from the platform, and these would
  // disturb the counts below.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  // Takes the actions alone: a frame's inputs hold measures that depend on the screen.
  auto sent = [&] {
    std::vector<std::string> actions;
    for (const auto& f : recorder.forms)
      actions.push_back(local::KIVOQKLEncoding::stringFromDictionary(f->form(), "action", "").value_or(""));
    return actions;
  };
  auto frames = [&] {
    std::vector<std::string> actions = sent();
    return std::count(actions.begin(), actions.end(), "/editor/e1/frame");
  };
  // Let the frame timer of the first show run out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->windowStateTimer().isActive(); }, 5000));
  // Drops the frame of the first show, so the lists below start from nothing. The completions are
  // left as they are, and the later check for exactly one means that a frame is sent without a
  // completion.
  recorder.forms.clear();

  // A resize, then the close before the timer's store: the frame goes
  // first, and the timer has nothing more to send.
  w->resize(w->width() - 20, w->height() - 20);
  // Without a running timer there would be no pending frame, and the order checked next would
  // prove nothing.
  ASSERT_TRUE(controller->windowStateTimer().isActive());
  EXPECT_FALSE(w->close());
  EXPECT_EQ(sent(), (std::vector<std::string>{"/editor/e1/frame", "/editor/e1/close"}));
  // Resized while the close is unanswered: nothing goes, even once the
  // timer has run out.
  w->resize(w->width() - 20, w->height() - 20);
  // The resize starts the timer even during the hold. What must not happen is the sending when it
  // runs out, so the test waits for that moment; 5000 ms is the limit of the wait, not its length.
  ASSERT_TRUE(controller->windowStateTimer().isActive());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->windowStateTimer().isActive(); }, 5000));
  EXPECT_EQ(sent(), (std::vector<std::string>{"/editor/e1/frame", "/editor/e1/close"}));
  // Answered, the hold stays until a state shows the editor kept.
  ASSERT_EQ(recorder.completions.size(), 1u);
  // Plays the daemon's answer to the close, with nothing in it.
  recorder.completions[0](std::nullopt, nullptr, {});
  QCoreApplication::processEvents();
  // Gives work queued by the answer time to run, so that a frame sent late would still be counted.
  QTest::qWait(50);
  EXPECT_EQ(frames(), 1);
  controller->updateState(Parse(state), nullptr, "editor");
  // Counted right after the update, without waiting for a timer: the state itself releases the
  // frame that was held.
  EXPECT_EQ(frames(), 2);
  // The released frame must hold the width after the second resize, not the one already sent
  // before the close.
  EXPECT_NE(Inputs(*recorder.forms.back()).find(std::to_string(w->width())), std::string::npos)
      << Inputs(*recorder.forms.back());
  controller->close();
}

// The rows' trailing margins stay in sight: the window is as wide as its
// rows where the screen has room (the scroll view then has no horizontal
// bar); on a screen narrower than the rows (this one: 800 px) it lies
// inside the screen and the rows scroll sideways to their margins.
TEST_F(Editor, TheWindowIsAsWideAsItsRows) {
  // The large group inset widens the row on both sides, which pushes the trailing button further
  // out than a plain row would.
  Apply(R"([{"id":"a","type":"info","text":"Once Trigger",
             "trailing":{"visible":true,"text":"Remove","form":{"id":"editor submit"}},
             "group":[{"type":"all","inset":"large"}]}])");
  QMainWindow* w = controller->window();
  w->show();
  QCoreApplication::processEvents();
  // The margin is found by its object name and the button within it by class. The leading margin
  // has a button too, so a search from the row itself could return that one.
  QPushButton* remove = View("a")->findChild<QWidget*>("trailing")->findChild<QPushButton*>();
  ASSERT_NE(remove, nullptr);
  ASSERT_TRUE(remove->isVisibleTo(w));
  auto* scroll = w->findChild<QScrollArea*>();
  QWidget* viewport = scroll->viewport();
  const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(free.contains(w->frameGeometry())) << w->x() << "+" << w->width() << " in " << free.width() << ", " << w->y() << "+" << w->height() << " in " << free.y() << "+" << free.height() << " min " << w->minimumHeight();
  // The width the rows need decides which of the two layouts to expect, so the test holds on a
  // small and on a large screen.
  const int rows = controller->editorViewController().view()->minimumSizeHint().width();
  if (rows > free.width()) {
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // A maximum of 0 would mean there is nothing to scroll, and the button would then be out of
    // reach.
    ASSERT_GT(scroll->horizontalScrollBar()->maximum(), 0);
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    QCoreApplication::processEvents();
  } else {
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }
  // Two checks, as the button could lie within the window's rectangle and still be cut off by the
  // scroll area's viewport.
  for (QWidget* around : {viewport, static_cast<QWidget*>(w)}) {
    // The button's rectangle in the coordinates of the widget around it; mapTo needs that widget
    // to be an ancestor of the button.
    const QRect shown(remove->mapTo(around, QPoint(0, 0)), remove->size());
    EXPECT_TRUE(around->rect().contains(shown))
        << shown.x() << "+" << shown.width() << " in " << around->width() << " of " << around->objectName().toStdString();
  }
  controller->close();
}

// A margin's text stands on the line of its control's first line: a
// heading's button beside the heading moved down, a label beside a field.
TEST_F(Editor, MarginsStandOnTheirControlsFirstLine) {
  // The first row has its control moved down by the heading's top margin, the second has a field
  // taller than its text, so the margins have to follow two different first lines.
  Apply(R"([{"id":"h","type":"info","style":"heading 2","text":"Criteria",
             "leading":{"visible":true,"text":"Add","form":{"id":"editor submit"}}},
            {"id":"n","type":"text","name":"event.name","value":"Nightly",
             "leading":{"visible":true,"text":"Name","bold":true},
             "trailing":{"visible":true,"text":"Use Default","form":{"id":"editor submit"}}}])");
  QMainWindow* w = controller->window();
  w->show();
  QCoreApplication::processEvents();
  // The vertical middle of a widget's text line, in the window.
  auto middle = [&](QWidget* widget, int textTop) {
    return widget->mapTo(w, QPoint(0, textTop)).y() + widget->fontMetrics().height() / 2.0;
  };
  // A heading's label starts with its text, so 0 is passed as the text's top further down.
  auto* heading = Control<QLabel>("h");
  ASSERT_NE(heading, nullptr);
  const int headingTop = static_cast<int>(std::lround(1.8 * KIVOQKALayout::emWidth()));
  // Measured from the row's content and not from its edge, which leaves the group padding out and
  // keeps the style's own top margin alone.
  ASSERT_EQ(heading->mapTo(View("h"), QPoint(0, 0)).y() - View("h")->contentView()->mapTo(View("h"), QPoint(0, 0)).y(),
            headingTop);
  QPushButton* add = View("h")->leadingMargin()->button();
  // The views line up baselines while the test compares middles, so bold type and rounding can put
  // them slightly apart; 2 pixels are allowed for that.
  EXPECT_NEAR(add->mapTo(w, QPoint(0, 0)).y() + add->height() / 2.0, middle(heading, 0), 2);
  auto* field = Control<QLineEdit>("n");
  ASSERT_NE(field, nullptr);
  // A line edit centres its one line, so the middle of the widget serves as the middle of its
  // text.
  const double fieldMiddle = field->mapTo(w, QPoint(0, 0)).y() + field->height() / 2.0;
  QLabel* name = View("n")->leadingMargin()->label();
  EXPECT_NEAR(middle(name, name->contentsRect().top()), fieldMiddle, 2);
  QPushButton* reset = View("n")->trailingMargin()->button();
  EXPECT_NEAR(reset->mapTo(w, QPoint(0, 0)).y() + reset->height() / 2.0, fieldMiddle, 2);
  controller->close();
}

TEST_F(Editor, ViewsFollowTheListByIdentifier) {
  // The cases run in turn on one controller, each starting from the views the case before it left,
  // so their order matters.
  struct Case {
    const char* items;
    const char* order;
  } cases[] = {
      {R"([{"id":"a","type":"info"},{"id":"b","type":"text"}])", "a,b"},
      {R"([{"id":"z","type":"info"},{"id":"a","type":"info"},{"id":"b","type":"text"}])", "z,a,b"},  // before the first
      {R"([{"id":"a","type":"info"},{"id":"b","type":"text"}])", "a,b"},  // the first removed
      {R"([{"id":"b","type":"text"},{"id":"a","type":"info"}])", "a,b"},  // a reorder changes nothing
      {R"([{"id":"a","type":"info"},{"id":"x","type":"no such"},{"id":"b","type":"text"}])", "a,b"},
      {R"([])", ""},
  };
  KIVOQKAEditorItemView* b = nullptr;
  for (const Case& c : cases) {
    Apply(c.items);
    EXPECT_EQ(Order(), c.order) << c.items;
    // Remembers the view at its first appearance. Later cases compare the pointer, which shows
    // that the same object was kept; in the last case the view is gone and there is nothing to
    // compare.
    if (b == nullptr) {
      b = View("b");
    } else if (View("b") != nullptr) {
      EXPECT_EQ(View("b"), b) << "kept, never rebuilt";
    }
  }
  // The map must be emptied along with the list, or it would keep pointers to deleted views.
  EXPECT_TRUE(controller->editorViewController().currentByIdentifier().empty());
}

TEST_F(Editor, DuplicateIdentifiersChangeNothing) {
  // Gives the list one known view, so that an update refused half way would show in the order
  // checked at the end.
  Apply(R"([{"id":"a","type":"info","text":"one"}])");
  auto failed = controller->editorViewController().update(
      {std::make_shared<KIVOQKAEditorItem>(controller.get(), "editor"),
       std::make_shared<KIVOQKAEditorItem>(controller.get(), "editor")});
  // Stops here without an error, as the message read next belongs to one.
  ASSERT_TRUE(failed);
  EXPECT_NE(failed.Message().find("duplicate editor item identifier: "), std::string::npos) << failed.Message();
  EXPECT_EQ(Order(), "a");
}

TEST_F(Editor, UserChangesSendOneFormRecordsNone) {
  // Building the views sets texts, check marks and menus, and none of this may count as a change
  // by the user.
  Apply(R"([{"id":"n","type":"text","name":"name","value":"a","submit":{"action":"/editor/e1/submit"}},
            {"id":"c","type":"check box","name":"on","value":"1","checked":false,"submit":{"action":"/s"}},
            {"id":"v","type":"button","name":"go","text":"Go","submit":{"action":"/s"}},
            {"id":"p","type":"pop up","text":"Add Action","popUp":[
              {"id":"sleep","type":"item","text":"Sleep","form":{"action":"/editor/e1/add/sleep"}}]},
            {"id":"bb","type":"button bar"}])");
  EXPECT_TRUE(recorder.forms.empty());
  // A record's change sends nothing.
  Apply(R"([{"id":"n","type":"text","name":"name","value":"ab","submit":{"action":"/editor/e1/submit"}}])");
  EXPECT_TRUE(recorder.forms.empty());
  // The daemon's text reaches a field that has no edits waiting for an answer.
  EXPECT_EQ(Control<QLineEdit>("n")->text(), "ab");
  // The last state had dropped all rows but the first, so these are built anew. The button now
  // comes without a text, which the check for "-" near the end relies on.
  Apply(R"([{"id":"n","type":"text","name":"name","value":"ab","submit":{"action":"/editor/e1/submit"}},
            {"id":"c","type":"check box","name":"on","value":"1","checked":false,"submit":{"action":"/s"}},
            {"id":"v","type":"button","name":"go","submit":{"action":"/s"}},
            {"id":"p","type":"pop up","text":"Add Action","popUp":[
              {"id":"sleep","type":"item","text":"Sleep","form":{"action":"/editor/e1/add/sleep"}}]},
            {"id":"bb","type":"button bar"}])");
  QLineEdit* field = Control<QLineEdit>("n");
  field->setFocus();
  // The key is added behind "ab", as setText leaves the caret at the end, so the form must hold
  // "abc".
  QTest::keyClick(field, Qt::Key_C);
  Control<QCheckBox>("c")->click();
  Control<QAbstractButton>("v")->click();  // no value: "" once
  QMenu* menu = Control<QPushButton>("p")->menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Control<QPushButton>("p")->text(), "Add Action");
  // Index 1, since entry 0 is the hidden one that gives the button its title.
  menu->actions().at(1)->trigger();
  // Four actions by the user and four forms, in their order. The menu's form goes out without
  // inputs, while the others hold the item's name and value.
  EXPECT_EQ(recorder.Sent(),
            (std::vector<std::string>{
                R"(editorsubmit|/editor/e1/submit|{"name":"name","value":"name"}{"name":"value","value":"abc"})",
                R"(editorsubmit|/s|{"name":"name","value":"on"}{"name":"value","value":"1"})",
                R"(editorsubmit|/s|{"name":"name","value":"go"}{"name":"value","value":""})",
                "editorsubmit|/editor/e1/add/sleep|",
            }));
  EXPECT_EQ(Control<QAbstractButton>("v")->text(), "-");
  // No button bar: one disabled "-".
  auto* bar = Control<local::SegmentedControl>("bb");
  ASSERT_NE(bar, nullptr);
  // With no menu to show, the bar keeps one segment that cannot be pressed, so the row does not
  // collapse.
  EXPECT_EQ(bar->segmentCount(), 1);
  EXPECT_EQ(bar->label(0), "-");
  EXPECT_FALSE(bar->isEnabled(0));
}

// A field keeps what was typed after the edit that an answer answers: the
// daemon's answer to one key held until the next key is typed, then let
// through, with the rows it rebuilds (the Schedule Assistant's Filter lost
// keys typed quickly so: "sleep once" came out "slep once").
TEST_F(Editor, AnAnswerNeverTakesBackWhatWasTypedAfterItsEdit) {
  // The second row's identifier contains the value, so each answer removes one row and adds
  // another while the field's row stays.
  auto answer = [](const std::string& value) {
    return R"([{"id":"f","type":"search","name":"filter","value":")" + value +
           R"(","submit":{"action":"/editor/e1/submit"}},{"id":"r-)" + value + R"(","type":"info","text":"rows of )" +
           value + R"("}])";
  };
  Apply(answer(""));
  QLineEdit* field = Control<QLineEdit>("f");
  ASSERT_NE(field, nullptr);
  field->setFocus();
  QTest::keyClick(field, Qt::Key_S);
  QTest::keyClick(field, Qt::Key_L);
  // One form for each key: "s" and "sl" now wait for their answers.
  ASSERT_EQ(recorder.forms.size(), 2u);
  Apply(answer("s"));
  EXPECT_EQ(field->text(), "sl") << "the answer to s";
  // Typed while "sl" is still waiting. Its answer then leaves "sle" unanswered, so the field must
  // not go back to "sl".
  QTest::keyClick(field, Qt::Key_E);
  Apply(answer("sl"));
  EXPECT_EQ(field->text(), "sle") << "the answer to sl";
  Apply(answer("sle"));
  EXPECT_EQ(field->text(), "sle");
  EXPECT_EQ(Control<QLineEdit>("f"), field) << "the same field throughout";
  // Every edit answered: the daemon's own word is shown.
  Apply(answer("x"));
  EXPECT_EQ(field->text(), "x");
  // An answer with a text no edit had answers the oldest edit.
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClick(field, Qt::Key_Y);
  Apply(answer("Z"));
  // The two edits were an empty text and "y". "Z" matches neither and so answers the empty one;
  // "y" still waits and stays in the field. "Y" then answers the last one and is shown.
  EXPECT_EQ(field->text(), "y");
  Apply(answer("Y"));
  EXPECT_EQ(field->text(), "Y");
  // Three letters, one Backspace and one more letter; the texts set by answers add no form.
  EXPECT_EQ(recorder.forms.size(), 5u);
}

TEST_F(Editor, GroupsPadAndCompare) {
  const double p = KIVOQKALayout::padding(), em = KIVOQKALayout::emWidth();
  using G = KIVOQKAEditorGroup;
  // The order is top, bottom, leading, trailing, and bottom and trailing are negative.
  EXPECT_EQ(KIVOQKAEditorInlayView::paddingForGroups({}), (std::array<double, 4>{p, -p, p, -p}));
  auto group = [](G::Type type, G::Size inset) {
    G g;
    g.type = type;
    g.inset = inset;
    return g;
  };
  G open = group(G::Type::kOpen, G::Size::kNormal);
  G none = group(G::Type::kClose, G::Size::kNone);
  // With a normal inset the top gains one em and one padding. Each side gains one padding, while
  // the bottom stays as it was.
  EXPECT_EQ(KIVOQKAEditorInlayView::paddingForGroups({open}), (std::array<double, 4>{p + em + p, -p, 2 * p, -2 * p}));
  // Without an inset the em is left out as well, so the group changes nothing.
  EXPECT_EQ(KIVOQKAEditorInlayView::paddingForGroups({none}), (std::array<double, 4>{p, -p, p, -p}));
  // Half a padding for each side, added to what the open group already takes: 1 + 1 + 0.5 gives
  // the 2.5 paddings of the sides.
  G all = group(G::Type::kAll, G::Size::kSmall);
  EXPECT_EQ(KIVOQKAEditorInlayView::paddingForGroups({open, all}),
            (std::array<double, 4>{p + em + p + em + p / 2, -p - em - p / 2, 2.5 * p, -2.5 * p}));

  // Goes through a dictionary with the key "g", as Parse takes no array at the root. The JSON must
  // be valid, since the array is used without a check.
  auto groups = [](const char* json) {
    std::vector<G> out;
    local::Dictionary d = Parse(std::string(R"({"g":)") + json + "}");
    for (const auto& e : *d["g"].As<local::Array>()) out.push_back(G::fromDictionary(e.As<local::Dictionary>()));
    return out;
  };
  auto base = groups(R"([{"id":"1","type":"open","fillColour":"grid"}])");
  // Two groups that differ in nothing but their identifiers are equal, and those that differ in
  // colour are not.
  EXPECT_EQ(base, groups(R"([{"id":"2","type":"open","fillColour":"grid"}])"));
  EXPECT_NE(base, groups(R"([{"id":"1","type":"open","fillColour":"primary background"}])"));
  // Unknown words for the type, the inset and the colour leave the defaults in place.
  EXPECT_EQ(groups(R"([{"type":"odd","inset":"huge","fillColour":"text"}])")[0], G{});

  KIVOQKAEditorInlayView inlay;
  // A new inlay has no groups, so an empty list is no change to it.
  EXPECT_FALSE(inlay.groupDidChange({}));
  EXPECT_TRUE(inlay.groupDidChange(base));
  EXPECT_FALSE(inlay.groupDidChange(base));
  EXPECT_TRUE(inlay.groupDidChange({}));
  const int P = static_cast<int>(std::lround(p));
  // Read back as layout margins, where all four numbers are positive.
  EXPECT_EQ(inlay.padding(), (std::array<int, 4>{P, P, P, P}));
}

TEST_F(Editor, ViewsShowTheirItems) {
  Apply(R"([{"id":"h1","type":"info","style":"heading 1","text":"One"},
            {"id":"h2","type":"info","style":"heading 2","text":"Two"},
            {"id":"r","type":"number","format":"real","min":"0.5","value":"1"},
            {"id":"u","type":"number"},
            {"id":"m","type":"text","leading":{"visible":true,"text":"Name"},
             "trailing":{"visible":true,"text":"Go","form":{"action":"/m"}}},
            {"id":"s","type":"shortcut"},
            {"id":"t","type":"text area","value":"x"}])");
  const int P = KIVOQKALayout::padding();
  EXPECT_EQ(Control<QLabel>("h1")->parentWidget()->layout()->contentsMargins().top(), P);
  EXPECT_EQ(Control<QLabel>("h2")->parentWidget()->layout()->contentsMargins().top(),
            std::lround(1.8 * KIVOQKALayout::emWidth()));
  auto* real = Control<QLineEdit>("r");
  ASSERT_NE(real, nullptr);
  // Named variables, as validate takes the text and the caret by reference and may change both.
  QString text = "0.25";
  int at = 0;
  // Below the minimum of 0.5, yet made of characters a number can have: not accepted, though still
  // editable.
  EXPECT_NE(real->validator()->validate(text, at), QValidator::Acceptable);
  text = "0.75";
  EXPECT_EQ(real->validator()->validate(text, at), QValidator::Acceptable);
  text = "-40";
  // This item has neither a format nor bounds, so a negative number is accepted.
  EXPECT_EQ(Control<QLineEdit>("u")->validator()->validate(text, at), QValidator::Acceptable);
  EXPECT_EQ(View("u")->findChild<QLabel*>("units")->text(), "-");
  EXPECT_EQ(View("r")->findChild<QLabel*>("units")->text(), "-");
  // The stepper writes through the item.
  View("r")->findChild<QToolButton*>("up")->click();
  ASSERT_EQ(recorder.forms.size(), 1u);
  // One step up from "1" gives "2", and a single click sends a single form.
  EXPECT_NE(Inputs(*recorder.forms[0]).find(R"("value":"2")"), std::string::npos) << Inputs(*recorder.forms[0]);
  // Margins: a form shows the button alone, else the label alone.
  auto* m = View("m");
  EXPECT_FALSE(m->leadingMargin()->label()->isHidden());
  EXPECT_TRUE(m->leadingMargin()->button()->isHidden());
  EXPECT_EQ(m->leadingMargin()->label()->text(), "Name");
  EXPECT_TRUE(m->trailingMargin()->label()->isHidden());
  EXPECT_FALSE(m->trailingMargin()->button()->isHidden());
  m->trailingMargin()->button()->click();
  EXPECT_EQ(recorder.Sent().back(), "editorsubmit|/m|");
  EXPECT_FALSE(View("s")->findChild<QPushButton*>("open")->isEnabled());
  // The text area grows while edited and falls back after.
  controller->window()->show();
  controller->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
  auto* area = Control<QPlainTextEdit>("t");
  // Read before the focus arrives, while the area still has its smallest height.
  const int minimum = area->minimumHeight();
  const QFont font = QApplication::font();
  // A font set in points reports -1 as its pixel size, so the size in use is then taken from
  // QFontInfo, as the view does it.
  EXPECT_EQ(minimum, std::lround(5 * (font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize())));
  area->setFocus();
  QApplication::processEvents();
  for (int i = 0; i < 8; ++i) QTest::keyClick(area, Qt::Key_Return);
  EXPECT_GT(area->minimumHeight(), minimum);
  EXPECT_NE(area->toPlainText().count('\n'), 0);
  // Moving the focus to another field ends the editing, and the area must then give its extra
  // height back.
  Control<QLineEdit>("m")->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(area->hasFocus());
  EXPECT_EQ(area->minimumHeight(), minimum);
  controller->close();
}

TEST(Transformers, TextsBothWays) {
  auto date = KIVOQKAEditorItemDateTimeTransformer::transformedValue("2025-03-07 18:05:00");
  ASSERT_TRUE(date);
  EXPECT_EQ(date->date(), QDate(2025, 3, 7));
  EXPECT_EQ(date->time(), QTime(18, 5, 0));
  EXPECT_EQ(KIVOQKAEditorItemDateTimeTransformer::reverseTransformedValue(date), "2025-03-07 18:05:00");
  // A "T" between date and time, a time without seconds and an empty text are each refused.
  for (const char* bad : {"2025-03-07T18:05:00", "2025-03-07 18:05", ""})
    EXPECT_FALSE(KIVOQKAEditorItemDateTimeTransformer::transformedValue(std::string(bad))) << bad;
  EXPECT_EQ(KIVOQKAEditorItemTimeTransformer::reverseTransformedValue(QTime(9, 30)), "09:30:00");
  // The hour needs two digits.
  EXPECT_FALSE(KIVOQKAEditorItemTimeTransformer::transformedValue(std::string("9:30")));
  // Under a 12-hour locale the texts stay the same.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(KIVOQKAEditorItemTimeTransformer::reverseTransformedValue(QTime(21, 30)), "21:30:00");
  EXPECT_EQ(KIVOQKAEditorItemDateTimeTransformer::reverseTransformedValue(date), "2025-03-07 18:05:00");
  // The default locale belongs to the whole process, so it is put back to C before any other test
  // runs.
  QLocale::setDefault(QLocale::c());
  // The transformer gets the address of this formatter, so the formatter has to live at least as
  // long.
  KIVOQKAEditorNumberFormatter integer;
  integer.integer = true;
  KIVOQKAEditorNumberTransformer numbers(&integer);
  EXPECT_EQ(numbers.transformedValue("12"), 12.0);
  EXPECT_FALSE(numbers.transformedValue("1.5"));
  // A whole number is written without a decimal point, even though it is held as a double.
  EXPECT_EQ(KIVOQKAEditorNumberTransformer::reverseTransformedValue(12.0), "12");
  EXPECT_EQ(KIVOQKAEditorNumberTransformer::reverseTransformedValue(2.25), "2.25");
}

}  // namespace
}  // namespace app::editor

int main(int argc, char** argv) {
  // Built before the tests run, as Qt needs its application object before the first widget is made
  // and the fixture's controller makes a window.
  local::platform::Application app(argc, argv, true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
