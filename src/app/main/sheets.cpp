/*
 * Builds window-modal dialogs from dictionary records and hands the forms found in those records
 * to a delegate. Each concrete sheet lays out its widgets first and then runs its own update
 * method, which also takes later records, so an update can count on the widgets being there.
 * Buttons lead to send(), which wraps a form for the delegate, and to cancel(), which asks the
 * delegate to end the sheet. Forms are copied out of the adjust and update records, so a click can
 * come long after the caller's record has gone.
 */
#include "app/main/sheets.h"

#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/window/layout.h"
#include "base/time.h"

namespace app::main {

namespace {

using app::window::KIVOQKAForm;
using app::window::KIVOQKALayout;
using base::reflect::Any;
using local::KIVOQKLEncoding;

// Record text is UTF-8 in std::string, which is what fromStdString expects.
QString toQString(const std::string& text) { return QString::fromStdString(text); }

// Looks up a key without copying the value. A null dictionary or an absent key gives one shared
// empty Any, so callers need no check. Otherwise the reference points into the dictionary and is
// good only as long as that entry lives.
const Any& entryOf(const local::Dictionary* d, const char* key) {
  static const Any none;
  if (d == nullptr) return none;
  auto it = d->find(key);
  return it != d->end() ? it->second : none;
}

// An empty text leaves the label the layout gave the button, as the plain cancel buttons rely on.
// Auto-default is turned off because QDialog would otherwise let whichever button has the focus
// take Enter; with it off, Enter goes to the button marked with setDefault.
QPushButton* namedButton(QPushButton* button, const QString& text, const char* name) {
  if (!text.isEmpty()) button->setText(text);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// The delegate is borrowed, not owned: cancel() and send() call through this pointer, so it has to
// outlive the sheet or be null.
KIVOQKASheet::KIVOQKASheet(KIVOQKASheetDelegate* delegate, QWidget* parent) : QDialog(parent), delegate_(delegate) {
  setWindowModality(Qt::WindowModal);
  setSizeGripEnabled(true);
}

// Escape also lands here, through the reject() override. Without a delegate the dialog closes
// itself with done(); calling reject() instead would come straight back to this method and recurse
// without end.
void KIVOQKASheet::cancel() {
  if (delegate_ != nullptr)
    delegate_->endSheet(this);
  else
    done(QDialog::Rejected);
}

// Without a delegate nothing is sent. A null form is still wrapped and sent, so the receiver has
// to expect a wrapper that holds no form.
void KIVOQKASheet::send(const local::Dictionary* form, std::optional<local::Array> inputs) {
  if (delegate_ == nullptr) return;
  delegate_->sendForm(std::make_shared<KIVOQKAForm>(this, form, std::move(inputs), std::nullopt, ""));
}

// ---- Adjust trigger ------------------------------------------------------------------

KIVOQKAAdjustTriggerSheet::KIVOQKAAdjustTriggerSheet(std::string triggerID, const local::Dictionary* adjustableTrigger,
                                                     KIVOQKASheetDelegate* delegate, QWidget* parent)
    : KIVOQKASheet(delegate, parent), triggerID_(std::move(triggerID)), created_(QDateTime::currentDateTime()) {
  // Object names are fixed identifiers for finding the widgets, so they are not translated, unlike
  // the visible texts.
  setObjectName("adjust trigger");
  auto* layout = new QVBoxLayout(this);
  question_ = KIVOQKALayout::messageWithString(QString());
  question_->setObjectName("question");
  layout->addWidget(question_);
  layout->addSpacing(KIVOQKALayout::spacer());
  auto* row = new QHBoxLayout();
  row->addWidget(KIVOQKALayout::labelWithString(tr("Trigger On:")));
  datePicker_ = new QDateTimeEdit(this);
  datePicker_->setObjectName("date");
  datePicker_->setCalendarPopup(true);
  // The earliest date it takes: a minute after the sheet opened.
  datePicker_->setMinimumDateTime(created_.addSecs(60));
  datePicker_->setDateTime(created_.addSecs(60));
  row->addWidget(datePicker_);
  row->addStretch();
  layout->addLayout(row);
  auto* hint = KIVOQKALayout::messageWithString(tr("The event will be triggered on this date."));
  QFont small = hint->font();
  hint->setFont(small);
  layout->addWidget(hint);
  layout->addSpacing(KIVOQKALayout::spacer());
  auto* buttons = new QHBoxLayout();
  auto* donotAdjust = namedButton(KIVOQKALayout::button(), tr("Don't Adjust"), "donotAdjust");
  auto* cancelButton = namedButton(KIVOQKALayout::cancelButton(), QString(), "cancel");
  adjust_ = namedButton(KIVOQKALayout::button(), tr("Adjust"), "adjust");
  // Enter adjusts the trigger, provided the button is enabled; the update below disables it when
  // the record has no form.
  adjust_->setDefault(true);
  buttons->addWidget(donotAdjust);
  buttons->addStretch();
  buttons->addWidget(cancelButton);
  buttons->addWidget(adjust_);
  layout->addLayout(buttons);
  // Not adjusting and cancelling take the same path: the sheet ends and no form is sent.
  connect(donotAdjust, &QPushButton::clicked, this, [this] { cancel(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
  connect(adjust_, &QPushButton::clicked, this, [this] { adjust(); });
  KIVOQKALayout::constrainSheetWidth(this);
  // Comes last because it writes to the question, the picker and the button created above.
  updateAdjustableTrigger(adjustableTrigger);
}

// Takes a whole new record and replaces everything the previous one showed. The name and the form
// are independent: a record with a name but no form still gets its title and question, while the
// picker and the button stay disabled.
void KIVOQKAAdjustTriggerSheet::updateAdjustableTrigger(const local::Dictionary* record) {
  adjustableTrigger_ = record ? std::optional<local::Dictionary>(*record) : std::nullopt;
  name_ = KIVOQKLEncoding::stringFromDictionary(record, "name", std::nullopt);
  std::optional<base::Time> date = KIVOQKLEncoding::dateFromDictionary(record, "date", std::nullopt);
  // This pointer reaches into the caller's record, so the form is copied into form_ for adjust()
  // to use later.
  const local::Dictionary* form = KIVOQKLEncoding::dictionaryFromDictionary(record, "form", nullptr);
  form_ = form ? std::optional<local::Dictionary>(*form) : std::nullopt;
  QString name = name_ ? toQString(*name_) : QStringLiteral("-");
  setWindowTitle(tr("Adjust \"%1\"").arg(name));
  question_->setText(tr("Do you want to adjust the trigger date and time of the event \"%1\"?").arg(name));
  // The picker shows the trigger's date (the sheet's opening without one);
  // its minimum holds an earlier one back.
  datePicker_->setDateTime(date ? QDateTime::fromMSecsSinceEpoch(date->UnixMilli()) : created_);
  // Read before the next line changes it, so that the focus moves only on the step from disabled
  // to enabled. A later record that also has a form leaves the focus where the user put it.
  const bool could = datePicker_->isEnabled();
  datePicker_->setEnabled(form_.has_value());
  adjust_->setEnabled(form_.has_value());
  // The date takes the keyboard focus once it can be adjusted: the record
  // mostly comes after the sheet opened with the picker disabled, and the
  // focus it found on a button took the first key.
  if (form_ && !could) datePicker_->setFocus(Qt::OtherFocusReason);
}

// Without a form nothing is sent and the sheet just ends. With one, the form has to go out before
// cancel(), since the delegate may do away with the sheet there.
void KIVOQKAAdjustTriggerSheet::adjust() {
  if (form_) {
    // The date travels beside the form as an extra input, so the stored form stays as the record
    // gave it. The value is a time built from the picker's milliseconds since the epoch, not the
    // text on screen, which depends on the locale.
    local::Array inputs{Any(local::Dictionary{
        {"name", Any(std::string("date"))},
        {"value", Any(base::UnixMilli(datePicker_->dateTime().toMSecsSinceEpoch()))}})};
    send(&*form_, std::move(inputs));
  }
  cancel();
}

// ---- Check for updates ------------------------------------------------------------------

KIVOQKACheckForUpdatesSheet::KIVOQKACheckForUpdatesSheet(const local::Dictionary* updates,
                                                         KIVOQKASheetDelegate* delegate, QWidget* parent)
    : KIVOQKASheet(delegate, parent) {
  setObjectName("check for updates");
  setWindowTitle(tr("Check for Updates"));
  auto* layout = new QVBoxLayout(this);
  title_ = KIVOQKALayout::titleWithString(windowTitle());
  title_->setObjectName("title");
  message_ = KIVOQKALayout::messageWithString(tr("Tarnwick can check for updates."));
  message_->setObjectName("message");
  layout->addWidget(title_);
  layout->addWidget(message_);
  layout->addSpacing(KIVOQKALayout::spacer());
  auto* row = new QHBoxLayout();
  progress_ = new QProgressBar(this);
  progress_->setObjectName("progress");
  progress_->setRange(0, 100);
  progress_->setVisible(false);
  status_ = KIVOQKALayout::messageWithString(QString());
  status_->setObjectName("status");
  // The palette is copied, changed and set back so that just the text colour differs; WindowText
  // is the role a label draws its text with.
  QPalette palette = status_->palette();
  palette.setColor(QPalette::WindowText, KIVOQKALayout::secondaryLabelColor());
  status_->setPalette(palette);
  row->addWidget(progress_);
  row->addWidget(status_, 1);
  layout->addLayout(row);
  layout->addSpacing(KIVOQKALayout::spacer());
  auto* buttons = new QHBoxLayout();
  auto* close = namedButton(KIVOQKALayout::cancelButton(), tr("Close"), "cancel");
  action_ = namedButton(KIVOQKALayout::button(), tr("Install"), "action");
  action_->setDefault(true);
  // Stays disabled until a record brings an action with a form.
  action_->setEnabled(false);
  buttons->addWidget(close);
  buttons->addStretch();
  buttons->addWidget(action_);
  layout->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, [this] { cancel(); });
  connect(action_, &QPushButton::clicked, this, [this] { performAction(); });
  KIVOQKALayout::constrainSheetWidth(this);
  // The texts set above are placeholders; this call replaces them at once, with defaults when
  // updates is null.
  updateUpdates(updates);
}

// Title, message, status and progress are set afresh from each record, falling back to defaults,
// so nothing of theirs carries over. The action is different: it stays until another record names
// one. After an "Install Now" action, {"progress":40} resets the title and shows 40 percent but
// leaves "Install Now" ready to click.
void KIVOQKACheckForUpdatesSheet::updateUpdates(const local::Dictionary* updates) {
  updates_ = updates ? std::optional<local::Dictionary>(*updates) : std::nullopt;
  const Any& locale = entryOf(updates, "locale");
  // The locale comes from the same record as the text, so it is looked up once and shared by the
  // three calls below.
  auto text = [&](const char* key, const char* fallback) {
    return toQString(KIVOQKLEncoding::string(KIVOQKLEncoding::stringFromDictionary(updates, key, fallback), locale));
  };
  title_->setText(text("title", "Check for Updates"));
  message_->setText(text("message", "Tarnwick can check for and help install updates."));
  status_->setText(text("status", ""));
  // The presence of the key decides whether the bar shows, not its value: a progress of 0 gives a
  // visible, empty bar.
  if (KIVOQKLEncoding::existsInDictionary(updates, "progress")) {
    int64_t value = KIVOQKLEncoding::integerFromDictionary(updates, "progress", 0);
    progress_->setVisible(true);
    if (value < 0) {
      // An equal minimum and maximum makes QProgressBar show activity without a percentage.
      progress_->setRange(0, 0);  // busy
    } else {
      // The range is set again because an earlier negative value may have left it at 0 to 0. The
      // value is capped in 64 bits before it is narrowed to int, so 250 becomes 100 and a huge
      // number cannot wrap round.
      progress_->setRange(0, 100);
      progress_->setValue(static_cast<int>(std::min<int64_t>(value, 100)));
    }
  } else {
    progress_->setVisible(false);
  }
  const local::Dictionary* action = KIVOQKLEncoding::dictionaryFromDictionary(updates, "action", nullptr);
  // Leaves the button and actionForm_ as the last action set them.
  if (action == nullptr) return;
  action_->setText(toQString(KIVOQKLEncoding::stringFromDictionary(action, "text", "Install").value_or("Install")));
  action_->setToolTip(toQString(KIVOQKLEncoding::stringFromDictionary(action, "tooltip", "").value_or("")));
  std::string shortcut = KIVOQKLEncoding::stringFromDictionary(action, "shortcut", "").value_or("");
  // Has to follow setText(), which clears or replaces a button's shortcut according to the
  // ampersand in its text.
  action_->setShortcut(KIVOQKLEncoding::keySequence(shortcut, false));
  const local::Dictionary* form = KIVOQKLEncoding::dictionaryFromDictionary(action, "form", nullptr);
  // An action without a form, such as {"text":"Wait"}, drops the earlier form and disables the
  // button, so an old form cannot be sent under a new label.
  actionForm_ = form ? std::optional<local::Dictionary>(*form) : std::nullopt;
  action_->setEnabled(actionForm_.has_value());
}

// The disabled button keeps clicks away while there is no form; a direct call then sends a wrapper
// without one.
void KIVOQKACheckForUpdatesSheet::performAction() { send(actionForm_ ? &*actionForm_ : nullptr); }

// ---- Notification options ------------------------------------------------------------------

KIVOQKANotifyPeriodSheet::KIVOQKANotifyPeriodSheet(const local::Array& options, KIVOQKASheetDelegate* delegate,
                                                   QWidget* parent)
    : KIVOQKASheet(delegate, parent), notifyPeriods_(options) {
  setObjectName("notify period");
  setWindowTitle(tr("Notification Options"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(KIVOQKALayout::titleWithString(windowTitle()));
  layout->addWidget(KIVOQKALayout::messageWithString(
      tr("Events can notify users before being triggered. You can control the default behaviour of those "
         "notifications below.")));
  auto* period = new QGroupBox(tr("Notification Period"), this);
  period->setObjectName("period");
  auto* radios = new QVBoxLayout(period);
  // One button for each option, in the same order, so an index means the same in radioButtons_ and
  // notifyPeriods_. The texts are left to the update at the end.
  for (size_t i = 0; i < notifyPeriods_.size(); ++i) {
    auto* radio = new QRadioButton(period);
    radio->setObjectName(QStringLiteral("period %1").arg(i));
    radios->addWidget(radio);
    radioButtons_.push_back(radio);
  }
  layout->addWidget(period);
  auto* buttons = new QHBoxLayout();
  auto* cancelButton = namedButton(KIVOQKALayout::cancelButton(), QString(), "cancel");
  auto* applyButton = namedButton(KIVOQKALayout::button(), tr("Apply"), "apply");
  applyButton->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(cancelButton);
  buttons->addWidget(applyButton);
  layout->addLayout(buttons);
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
  connect(applyButton, &QPushButton::clicked, this, [this] { apply(); });
  KIVOQKALayout::constrainSheetWidth(this);
  updateNotifyPeriod(notifyPeriods_);
}

// Matches options to buttons by position. With three buttons and one option, the first is
// relabelled and the other two are hidden and disabled; options beyond the last button are
// ignored.
void KIVOQKANotifyPeriodSheet::updateNotifyPeriod(const local::Array& options) {
  for (size_t i = 0; i < radioButtons_.size(); ++i) {
    QRadioButton* radio = radioButtons_[i];
    if (i >= options.size()) {
      radio->setEnabled(false);
      radio->setVisible(false);
      continue;
    }
    const local::Dictionary* option = options[i].As<local::Dictionary>();
    radio->setEnabled(true);
    radio->setVisible(true);
    radio->setText(toQString(
        KIVOQKLEncoding::string(KIVOQKLEncoding::stringFromDictionary(option, "text", ""), entryOf(option, "locale"))));
    // One group: the exclusive group turns the others off.
    radio->setAutoExclusive(false);
    // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is off while
    // the state is set. Otherwise a button that was on would stay on when its new option is not
    // selected.
    radio->setChecked(KIVOQKLEncoding::boolFromDictionary(option, "selected", false));
    radio->setAutoExclusive(true);
  }
}

// The result points into notifyPeriods_, so it holds as long as the sheet does and must not be
// freed. It is null when no button is on or when the chosen option has no form.
const local::Dictionary* KIVOQKANotifyPeriodSheet::selectedForm() const {
  for (size_t i = 0; i < radioButtons_.size(); ++i) {
    if (!radioButtons_[i]->isChecked()) continue;
    if (i >= notifyPeriods_.size()) return nullptr;
    return KIVOQKLEncoding::dictionaryFromDictionary(notifyPeriods_[i], "form", nullptr);
  }
  return nullptr;
}

// Sends even when nothing is chosen, in which case the wrapper has no form. The order matters, as
// the delegate may end the sheet in cancel().
void KIVOQKANotifyPeriodSheet::apply() {
  send(selectedForm());
  cancel();
}

}  // namespace app::main
