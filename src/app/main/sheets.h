// The three sheets of the main window, each a window-modal dialog on it
// that shows a record the daemon (or the software-update tool) computes and
// answers with a form that record carried: adjusting a queued trigger's
// date, checking for and installing updates, and choosing the notification
// period. None changes anything itself; the controller (their delegate)
// sends their forms and ends them.
//
//   auto* sheet = new app::main::KIVOQKANotifyPeriodSheet(options, &controller, window);
//   sheet->open();
//
// Main thread only.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "app/window/form.h"
#include "local/encoding.h"

class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace app::main {

class KIVOQKASheet;

class KIVOQKASheetDelegate : public app::window::KIVOQKAFormSender {
 public:
  // endSheet:
  virtual void endSheet(KIVOQKASheet* sheet) = 0;
};

class KIVOQKASheet : public QDialog {
 public:
  // initWithDelegate:  a window-modal dialog of parent.
  KIVOQKASheet(KIVOQKASheetDelegate* delegate, QWidget* parent);
  KIVOQKASheetDelegate* delegate() const { return delegate_; }
  // cancel:  asks the delegate to end the sheet.
  void cancel();

 protected:
  void reject() override { cancel(); }
  void send(const local::Dictionary* form, std::optional<local::Array> inputs = std::nullopt);

 private:
  KIVOQKASheetDelegate* delegate_;
};

class KIVOQKAAdjustTriggerSheet : public KIVOQKASheet {
 public:
  // initWithTriggerID:adjustableTrigger:delegate:
  KIVOQKAAdjustTriggerSheet(std::string triggerID, const local::Dictionary* adjustableTrigger,
                            KIVOQKASheetDelegate* delegate, QWidget* parent);
  const std::string& triggerID() const { return triggerID_; }
  // updateAdjustableTrigger:  none empties the sheet ("-", nothing to
  // adjust).
  void updateAdjustableTrigger(const local::Dictionary* record);
  // adjust:  the form with one input "date" (the picker's), then the end.
  void adjust();
  const std::optional<local::Dictionary>& adjustableTrigger() const { return adjustableTrigger_; }
  QDateTimeEdit* datePicker() const { return datePicker_; }
  QLabel* question() const { return question_; }
  QPushButton* adjustButton() const { return adjust_; }

 private:
  std::string triggerID_;
  std::optional<local::Dictionary> adjustableTrigger_, form_;
  std::optional<std::string> name_;
  QDateTime created_;
  QDateTimeEdit* datePicker_;
  QLabel* question_;
  QPushButton* adjust_;
};

class KIVOQKACheckForUpdatesSheet : public KIVOQKASheet {
 public:
  // initWithUpdates:delegate:
  KIVOQKACheckForUpdatesSheet(const local::Dictionary* updates, KIVOQKASheetDelegate* delegate, QWidget* parent);
  // updateUpdates:
  void updateUpdates(const local::Dictionary* updates);
  // performAction:  sends the action's form; the sheet stays open.
  void performAction();
  const std::optional<local::Dictionary>& actionForm() const { return actionForm_; }
  QLabel* title() const { return title_; }
  QLabel* message() const { return message_; }
  QLabel* status() const { return status_; }
  QProgressBar* progress() const { return progress_; }
  QPushButton* action() const { return action_; }

 private:
  std::optional<local::Dictionary> updates_, actionForm_;
  QLabel* title_;
  QLabel* message_;
  QLabel* status_;
  QProgressBar* progress_;
  QPushButton* action_;
};

class KIVOQKANotifyPeriodSheet : public KIVOQKASheet {
 public:
  // initWithOptions:delegate:  one radio button per option.
  KIVOQKANotifyPeriodSheet(const local::Array& options, KIVOQKASheetDelegate* delegate, QWidget* parent);
  // updateNotifyPeriod:  retitles, shows or hides the buttons; adds none.
  void updateNotifyPeriod(const local::Array& options);
  // selectedForm:  the form of the option whose button is on (of the list
  // given at creation).
  const local::Dictionary* selectedForm() const;
  // apply:  sends the selected form (none: a form wrapper without one),
  // then the end.
  void apply();
  const std::vector<QRadioButton*>& radioButtons() const { return radioButtons_; }

 private:
  local::Array notifyPeriods_;
  std::vector<QRadioButton*> radioButtons_;
};

}  // namespace app::main
