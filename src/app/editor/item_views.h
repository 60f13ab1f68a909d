// The views of editor items. Every control sits in one frame
// (KIVOQKAEditorItemView): a row of a leading margin, the control and a
// trailing margin, inside an inlay (KIVOQKAEditorInlayView) that pads the
// row and draws the item's part of its visual groups. The fifteen kinds put
// their control into the frame's content area and follow the item's
// updates; none sends anything itself: a control writes the item's value
// or checked state, or performs the item.
//
//   KIVOQKAEditorItemView* view = item->viewController();   // null: unknown type
//   layout->addWidget(view);
//
// Qt stands for the platform: bindings are the item's didUpdate signal,
// layouts are box layouts with the frame's metrics, and nothing animates.
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <vector>

#include "app/editor/editor_item.h"

class QBoxLayout;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QAbstractButton;
class QToolButton;

namespace local {
class SegmentedControl;
}

namespace app::editor {

class KIVOQKAEditorInlayView : public QWidget {
 public:
  explicit KIVOQKAEditorInlayView(QWidget* parent = nullptr);
  QWidget* contentView() const { return content_; }
  const std::vector<KIVOQKAEditorGroup>& group() const { return group_; }

  // sizeFor:relativeToNormal:  none 0, small N/2, normal N, large 1.5 N.
  static double sizeFor(KIVOQKAEditorGroup::Size size, double normal);
  // paddingForGroups:  top, bottom, leading, trailing as constraint
  // constants (bottom and trailing negative).
  static std::array<double, 4> paddingForGroups(const std::vector<KIVOQKAEditorGroup>& groups);
  // groupDidChange:  a list of another length, or a non-empty one that
  // differs, sets the padding and redraws; whether it counted.
  bool groupDidChange(const std::vector<KIVOQKAEditorGroup>& group);
  // The content's margins now: top, bottom, leading, trailing (positive).
  std::array<int, 4> padding() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyPadding();
  QWidget* content_;
  std::vector<KIVOQKAEditorGroup> group_;
};

class KIVOQKAEditorMarginView : public QWidget {
 public:
  enum class Edge { kLeading, kTrailing };
  KIVOQKAEditorMarginView(Edge edge, KIVOQKAEditorItem* item, QWidget* parent = nullptr);
  QLabel* label() const { return label_; }
  QPushButton* button() const { return button_; }
  // Follows the item's margin.
  void refresh();
  // alignMarginBaselinesWith:  the label's or the button's first baseline
  // at baseline (in the margin's own coordinates); a hidden margin keeps
  // none.
  void alignBaselineAt(int baseline);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Edge edge_;
  QPointer<KIVOQKAEditorItem> item_;
  QLabel* label_;
  QPushButton* button_;
};

class KIVOQKAEditorItemView : public QWidget {
 public:
  // The view of the item's type, or null.
  static KIVOQKAEditorItemView* forItem(KIVOQKAEditorItem* item);
  ~KIVOQKAEditorItemView() override;

  // The represented object.
  KIVOQKAEditorItem* item() const { return item_.data(); }
  // setRepresentedObject:  the item the view follows from now on.
  void setItem(KIVOQKAEditorItem* item);
  KIVOQKAEditorInlayView* inlay() const { return inlay_; }
  KIVOQKAEditorMarginView* leadingMargin() const { return leading_; }
  KIVOQKAEditorMarginView* trailingMargin() const { return trailing_; }
  QWidget* contentView() const { return content_; }
  // The control the margins align with.
  QWidget* control() const { return control_; }
  // The first baseline of a widget's text, from its top: a label's text
  // starts at its contents' top, a control's is centred in it.
  static int firstBaseline(const QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  explicit KIVOQKAEditorItemView(KIVOQKAEditorItem* item);
  // The control, placed in the content area: its contents follow the item
  // in refresh.
  void setControl(QWidget* control, QWidget* placed = nullptr);
  // The item changed (and once when the view is made).
  virtual void refresh();
  void connectItem();

  QPointer<KIVOQKAEditorItem> item_;

 private:
  KIVOQKAEditorInlayView* inlay_;
  KIVOQKAEditorMarginView* leading_;
  QWidget* content_;
  KIVOQKAEditorMarginView* trailing_;
  QWidget* control_ = nullptr;
  QMetaObject::Connection updated_, groupChanged_;
  // alignMarginBaselinesWith:  both margins' first baselines at the
  // control's, again whenever the control moves or is resized.
  void alignMarginBaselines();
};

}  // namespace app::editor
