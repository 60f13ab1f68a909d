/*
 * Drives the sheets directly through their public methods and widgets, with a recording delegate
 * in place of a controller. Records are written as JSON, parsed and handed to the sheets, and the
 * tests then read the widgets and the forms the delegate collected. One test goes further and
 * presses a real key through the X server, so it needs an active window and waits for one. Steps
 * within a test build on each other, because the same sheet and recorder carry their state from
 * one record to the next.
 */
#include "app/main/sheets.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "app/main/local_item.h"
#include "app/main/main_testing.h"
#include "app/window/window_testing.h"

namespace app::main {
namespace sheets_test {

using app::window::testing::Dict;
using app::window::testing::Parse;

// Keeps what it is given and does nothing else. Since endSheet() does not close or delete the
// sheet, a test can go on using it after adjust(), apply() or cancel().
class Recorder : public KIVOQKASheetDelegate {
 public:
  void sendForm(std::shared_ptr<app::window::KIVOQKAForm> form) override { forms.push_back(std::move(form)); }
  // The completion is dropped without being called, so code waiting for an answer would not get
  // one here.
  void sendForm(std::shared_ptr<app::window::KIVOQKAForm> form, Completion) override {
    forms.push_back(std::move(form));
  }
  void endSheet(KIVOQKASheet* sheet) override { ended.push_back(sheet); }
  std::vector<std::shared_ptr<app::window::KIVOQKAForm>> forms;
  std::vector<KIVOQKASheet*> ended;
};

class Sheets : public testing::WithDesktop {
 protected:
  // Belongs to the fixture, so each test starts with empty lists, and it outlives the sheets
  // created inside a test body.
  Recorder delegate;
};

// Follows one sheet from no record through a record, an adjustment and a cancel back to no record.
TEST_F(Sheets, AdjustTriggerAsksWithTheRecordAndSendsOneDate) {
  KIVOQKAAdjustTriggerSheet sheet("T1", nullptr, &delegate, nullptr);
  // Without a record: "-", nothing to adjust.
  EXPECT_EQ(sheet.windowTitle().toStdString(), "Adjust \"-\"");
  EXPECT_FALSE(sheet.datePicker()->isEnabled());
  EXPECT_FALSE(sheet.adjustButton()->isEnabled());
  // The picker refuses less than a minute ahead, the trigger's own earlier
  // date too.
  QDateTime opened = QDateTime::currentDateTime();
  // The date lies far before the picker's minimum, so the sheet has to hold it back rather than
  // show it.
  local::Dictionary record = Dict(R"({"name":"Backup","date":"2001-01-01T00:00:00Z",
                                      "form":{"id":"adjust","action":"/T1/adjust-trigger","method":"post"}})");
  sheet.updateAdjustableTrigger(&record);
  EXPECT_EQ(sheet.windowTitle().toStdString(), "Adjust \"Backup\"");
  EXPECT_EQ(sheet.question()->text().toStdString(),
            "Do you want to adjust the trigger date and time of the event \"Backup\"?");
  EXPECT_TRUE(sheet.adjustButton()->isEnabled());
  // One second of slack, because the sheet noted its opening slightly before "opened" was read. If
  // it opened at 12:00:00.0 and "opened" is 12:00:00.4, the minimum is 12:01:00.0, which is past
  // 12:00:59.4 but short of a full minute after "opened".
  EXPECT_GE(sheet.datePicker()->dateTime(), opened.addSecs(59));
  // A date set by hand is held to the same minimum as the one from the record.
  sheet.datePicker()->setDateTime(opened.addSecs(10));
  EXPECT_GE(sheet.datePicker()->dateTime(), opened.addSecs(59));
  // An hour ahead is past the minimum, so this value goes through unchanged and can be compared
  // below.
  QDateTime later = opened.addSecs(3600);
  sheet.datePicker()->setDateTime(later);
  sheet.adjust();
  ASSERT_EQ(delegate.forms.size(), 1u);
  const auto& form = *delegate.forms[0];
  // The form arrives as the record had it, with no date mixed in; the date is checked separately
  // as an additional input. The keys are in a different order from the record's because the
  // description lists them alphabetically.
  EXPECT_EQ(local::Describe(base::reflect::Any(*form.form())), R"({"action":"/T1/adjust-trigger","id":"adjust","method":"post"})");
  ASSERT_NE(form.additionalInputs(), nullptr);
  ASSERT_EQ(form.additionalInputs()->size(), 1u);
  const local::Dictionary* input = (*form.additionalInputs())[0].As<local::Dictionary>();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(*input->at("name").As<std::string>(), "date");
  // The value has to be a real time, not a string or a number; As() gives null for another type.
  const base::Time* date = input->at("value").As<base::Time>();
  ASSERT_NE(date, nullptr);
  // Compared in whole seconds, so fractions of a second play no part.
  EXPECT_EQ(date->Unix(), later.toSecsSinceEpoch());
  EXPECT_EQ(delegate.ended.size(), 1u) << "adjusting ends the sheet";

  // Cancelling sends nothing; losing the record disables it again.
  sheet.cancel();
  EXPECT_EQ(delegate.forms.size(), 1u);
  sheet.updateAdjustableTrigger(nullptr);
  EXPECT_EQ(sheet.windowTitle().toStdString(), "Adjust \"-\"");
  EXPECT_FALSE(sheet.adjustButton()->isEnabled());
}

// The date field has the keyboard focus once the sheet can adjust, the
// record given with the sheet or answered after it opened (the picker is
// disabled until then): the first key, Up through the X server, moves the
// date (the focus stayed on a button, and the first key did nothing).
TEST_F(Sheets, AdjustTriggerTakesTheFirstKeyInItsDate) {
  // A date far in the future keeps the picker clear of its minimum, so what the key does to it is
  // not hidden by the limit.
  const local::Dictionary record = Dict(R"({"name":"Backup","date":"2099-06-01T12:00:00Z",
                                            "form":{"id":"adjust","action":"/T1/adjust-trigger","method":"post"}})");
  QMainWindow parent;
  parent.resize(640, 400);
  parent.show();
  parent.activateWindow();
  // Key presses go to the active window, so nothing below means much before the parent has become
  // active.
  ASSERT_TRUE(testing::RunUntil([&] { return parent.isActiveWindow(); }, 10)) << "the parent window active";
  // The two rounds cover both ways the picker gets the focus: from the dialog's opening when the
  // record is there from the start, and from the update when the picker was disabled at first.
  for (bool withTheSheet : {true, false}) {
    SCOPED_TRACE(withTheSheet ? "the record given with the sheet" : "the record answered after it opened");
    auto* sheet = new KIVOQKAAdjustTriggerSheet("T1", withTheSheet ? &record : nullptr, &delegate, &parent);
    sheet->open();
    ASSERT_TRUE(testing::RunUntil([&] { return sheet->isActiveWindow() && testing::Mapped(sheet); }, 10))
        << "the sheet shown and active";
    if (!withTheSheet) {
      // Lets the event loop run with the picker still disabled, so the focus settles elsewhere
      // before the record arrives.
      testing::Spin(200);
      sheet->updateAdjustableTrigger(&record);
    }
    // Read after the record is in, since the update changes the date itself and would otherwise
    // pass for the effect of the key.
    const QDateTime before = sheet->datePicker()->dateTime();
    // Used just for the failure message, to tell which widget had the focus when the key was
    // pressed.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(testing::Xdotool({"key", "Up"}));
    EXPECT_TRUE(testing::RunUntil([&] { return sheet->datePicker()->dateTime() != before; }, 5))
        << "the date moved by Up; the focus on "
        << (focus ? focus->objectName().toStdString() + " (" + focus->metaObject()->className() + ")" : "nothing");
    if (!withTheSheet) testing::Screenshot(sheet, "adjust-trigger-focused");
    // Deleted in each round so that the next sheet does not open beside a window-modal one that is
    // still there.
    delete sheet;
  }
}

// Starts without a record, then feeds a series of them to one sheet.
TEST_F(Sheets, CheckForUpdatesShowsEachRecord) {
  KIVOQKACheckForUpdatesSheet sheet(nullptr, &delegate, nullptr);
  EXPECT_EQ(sheet.title()->text().toStdString(), "Check for Updates");
  // This is the update's default and not the text the constructor first sets, which shows that the
  // constructor runs an update even without a record.
  EXPECT_EQ(sheet.message()->text().toStdString(), "Tarnwick can check for and help install updates.");
  EXPECT_EQ(sheet.status()->text().toStdString(), "");
  // The sheet is not opened here, so isVisible() would be false whatever the bar's state;
  // isHidden() reports the bar's own setting.
  EXPECT_TRUE(sheet.progress()->isHidden());
  EXPECT_EQ(sheet.action()->text().toStdString(), "Install");
  EXPECT_FALSE(sheet.action()->isEnabled());

  // The value counts only for a bar that is shown and not busy; elsewhere it is a filler.
  struct Case {
    const char* record;
    bool shown, busy;
    int value;
    std::string action;
    bool enabled;
  };
  // The order matters, because each record is applied on top of the ones before it. The second and
  // third name no action and so expect the first one's button, and the last brings an action
  // without a form and expects it disabled.
  std::vector<Case> cases = {
      {R"({"title":"Downloading","progress":-1,"action":{"text":"Install Now","form":{"id":"install update"}}})", true,
       true, 0, "Install Now", true},
      {R"({"progress":40})", true, false, 40, "Install Now", true},  // no action: the earlier one stays
      {R"({"status":"Done"})", false, false, 0, "Install Now", true},
      {R"({"action":{"text":"Wait"}})", false, false, 0, "Wait", false},
  };
  for (const Case& c : cases) {
    local::Dictionary record = Dict(c.record);
    sheet.updateUpdates(&record);
    EXPECT_EQ(!sheet.progress()->isHidden(), c.shown) << c.record;
    if (c.shown) {
      EXPECT_EQ(sheet.progress()->maximum() == 0, c.busy) << c.record;
      if (!c.busy) {
        EXPECT_EQ(sheet.progress()->value(), c.value) << c.record;
      }
    }
    EXPECT_EQ(sheet.action()->text().toStdString(), c.action) << c.record;
    EXPECT_EQ(sheet.action()->isEnabled(), c.enabled) << c.record;
  }
  // The "Done" of the third record is gone, because the record after it had no status.
  EXPECT_EQ(sheet.status()->text().toStdString(), "");
  // The last case left the sheet without a form, so an action with one is given again before it is
  // performed.
  local::Dictionary again = Dict(R"({"action":{"text":"Install","form":{"id":"install update"}}})");
  sheet.updateUpdates(&again);
  sheet.performAction();
  ASSERT_EQ(delegate.forms.size(), 1u);
  EXPECT_EQ(delegate.forms[0]->identifier().value_or(""), "install update");
  EXPECT_TRUE(delegate.ended.empty()) << "the sheet stays open after its action";
}

// Checks the chosen form first, then what fewer, more and no options do to a fixed row of buttons.
TEST_F(Sheets, NotifyPeriodKeepsItsButtonsAndSendsTheChosenForm) {
  local::Array options = *Parse(R"([{"text":"2 minutes","form":{"id":"a"}},
                                     {"text":"5 minutes","selected":true,"form":{"id":"b"}},
                                     {"text":"15 minutes","form":{"id":"c"}}])")
                              .As<local::Array>();
  KIVOQKANotifyPeriodSheet sheet(options, &delegate, nullptr);
  ASSERT_EQ(sheet.radioButtons().size(), 3u);
  EXPECT_EQ(sheet.radioButtons()[1]->text().toStdString(), "5 minutes");
  EXPECT_TRUE(sheet.radioButtons()[1]->isChecked());
  // A click goes through the group as a user's would, turning the second button off. The third
  // option's form, "c", is then the selected one.
  sheet.radioButtons()[2]->click();
  EXPECT_FALSE(sheet.radioButtons()[1]->isChecked()) << "one group";
  EXPECT_EQ(local::Describe(base::reflect::Any(*sheet.selectedForm())), R"({"id":"c"})");

  // Fewer options hide the rest; more add no button.
  sheet.updateNotifyPeriod(*Parse(R"([{"text":"1 minute"}])").As<local::Array>());
  EXPECT_EQ(sheet.radioButtons()[0]->text().toStdString(), "1 minute");
  EXPECT_TRUE(sheet.radioButtons()[1]->isHidden());
  EXPECT_FALSE(sheet.radioButtons()[2]->isEnabled());
  // Five empty options for three buttons: all three show again, and none is selected, so the
  // button clicked earlier has to go off.
  sheet.updateNotifyPeriod(*Parse(R"([{},{},{},{},{}])").As<local::Array>());
  EXPECT_EQ(sheet.radioButtons().size(), 3u);
  EXPECT_EQ(sheet.selectedForm(), nullptr) << "no option selected";
  sheet.apply();
  ASSERT_EQ(delegate.forms.size(), 1u);
  // Applying without a choice still sends a wrapper, with no form in it, and ends the sheet.
  EXPECT_EQ(delegate.forms[0]->form(), nullptr);
  EXPECT_EQ(delegate.ended.size(), 1u);

  KIVOQKANotifyPeriodSheet empty({}, &delegate, nullptr);
  EXPECT_TRUE(empty.radioButtons().empty());
  // Three options change nothing here: the sheet was created without any, so it has no buttons to
  // put them on.
  empty.updateNotifyPeriod(options);
  EXPECT_TRUE(empty.radioButtons().empty());
}

}  // namespace sheets_test
}  // namespace app::main
