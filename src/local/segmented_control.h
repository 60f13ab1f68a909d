// A segmented control: a row of momentary tool buttons, each with a label,
// a tool tip, an enabled flag and optionally a menu (shown by the button's
// indicator). KIVOQKLEncoding::applyMenu fills one from a menu; the
// application's windows use it too.
//
//   local::SegmentedControl segments;
//   segments.setAction([](int segment) { ... });   // a button clicked
//   local::KIVOQKLEncoding::applyMenu(menu, segments);
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QMenu;
class QToolButton;

namespace local {

class SegmentedControl : public QWidget {
 public:
  explicit SegmentedControl(QWidget* parent = nullptr);
  using QWidget::isEnabled;
  using QWidget::setEnabled;
  using QWidget::setToolTip;
  using QWidget::toolTip;

  // Replaces the segments by count new ones: enabled, no label.
  void setSegmentCount(int count);
  int segmentCount() const { return static_cast<int>(buttons_.size()); }

  void setLabel(int segment, const QString& label);
  QString label(int segment) const;
  void setToolTip(int segment, const QString& toolTip);
  QString toolTip(int segment) const;
  void setEnabled(int segment, bool enabled);
  bool isEnabled(int segment) const;
  // The segment's menu (not owned; null for none) and whether its
  // indicator shows.
  void setMenu(int segment, QMenu* menu, bool showsIndicator);
  QMenu* menu(int segment) const;
  bool showsMenuIndicator(int segment) const;

  // Called with a segment's index when its button is clicked.
  void setAction(std::function<void(int segment)> action) { action_ = std::move(action); }
  QToolButton* button(int segment) const;

 private:
  std::vector<QToolButton*> buttons_;
  std::function<void(int)> action_;
};

}  // namespace local
