/*
 * Builds a row of tool buttons and addresses them by index from 0. Setters and getters find their
 * button through one bounds-checked lookup, so a bad index changes nothing and reads as empty,
 * false or null. Labels, tool tips, flags and menus live in the buttons themselves, so they must
 * be set again after the segment count is set.
 */
#include "local/segmented_control.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace local {

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void SegmentedControl::setSegmentCount(int count) {
  // Deleting a button also takes it out of the layout and ends its click connection.
  for (QToolButton* button : buttons_) delete button;
  buttons_.clear();
  for (int i = 0; i < count; ++i) {
    auto* button = new QToolButton(this);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setCheckable(false);  // momentary
    QObject::connect(button, &QToolButton::clicked, this, [this, i] {
      // Looked up at click time, so the action may be set or replaced after the buttons are made.
      if (action_) action_(i);
    });
    layout()->addWidget(button);
    buttons_.push_back(button);
  }
}

QToolButton* SegmentedControl::button(int segment) const {
  // With 3 segments, 0 to 2 give a button, -1 and 3 null.
  return segment >= 0 && segment < segmentCount() ? buttons_[static_cast<size_t>(segment)] : nullptr;
}

void SegmentedControl::setLabel(int segment, const QString& label) {
  if (QToolButton* b = button(segment)) b->setText(label);
}

QString SegmentedControl::label(int segment) const {
  QToolButton* b = button(segment);
  return b ? b->text() : QString();
}

void SegmentedControl::setToolTip(int segment, const QString& toolTip) {
  if (QToolButton* b = button(segment)) b->setToolTip(toolTip);
}

QString SegmentedControl::toolTip(int segment) const {
  QToolButton* b = button(segment);
  return b ? b->toolTip() : QString();
}

void SegmentedControl::setEnabled(int segment, bool enabled) {
  if (QToolButton* b = button(segment)) b->setEnabled(enabled);
}

bool SegmentedControl::isEnabled(int segment) const {
  QToolButton* b = button(segment);
  return b != nullptr && b->isEnabled();
}

void SegmentedControl::setMenu(int segment, QMenu* menu, bool showsIndicator) {
  QToolButton* b = button(segment);
  if (b == nullptr) return;
  // A menu without the indicator opens when the button is held down.
  b->setMenu(menu);
  // The button's face stays a click; the indicator opens the menu.
  b->setPopupMode(menu != nullptr && showsIndicator ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
}

QMenu* SegmentedControl::menu(int segment) const {
  QToolButton* b = button(segment);
  return b ? b->menu() : nullptr;
}

bool SegmentedControl::showsMenuIndicator(int segment) const {
  QToolButton* b = button(segment);
  return b != nullptr && b->menu() != nullptr && b->popupMode() == QToolButton::MenuButtonPopup;
}

}  // namespace local
