/*
 * Builds the rows of an editor: forItem picks a view by the item's type, and the base view sets
 * its control between two margins, inside an inlay that pads the row and paints the group frames.
 * State comes down through the item's didUpdate signal, which refreshes the margins, then the
 * control, and then lines up their baselines. The user's changes go up as calls on the item, and
 * refresh shows a state without sending it back. Each view's constructor makes its widgets, then
 * calls setControl and last connectItem, because connectItem refreshes at once.
 */
#include "app/editor/item_views.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>

#include "app/editor/transformers.h"
#include "app/window/layout.h"
#include "base/log.h"
#include "local/segmented_control.h"

namespace app::editor {

using app::window::KIVOQKALayout;
using Group = KIVOQKAEditorGroup;

namespace {

// An absent text becomes an empty one. Views that show "-" for an absent text have to test for it
// before they call this.
QString Q(const std::optional<std::string>& s) { return QString::fromStdString(s.value_or("")); }

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int roundAway(double v) { return static_cast<int>(std::lround(v)); }

// A field whose every edit writes the item's value (a form to the daemon),
// and which the item's value reaches as the daemon's answer to what the
// user typed. The daemon answers the edits in order, each answer a whole
// new state: an answer holding the text of an edit not yet answered
// answers that edit and those before it, one holding another text (the
// daemon's own) the oldest. While edits typed after the one answered still
// wait for theirs, the field keeps what the user typed: the answer to
// "sle" came after "slee" was typed and took the "e" away.
class EditedField {
 public:
  // textEdited comes from the user's typing and not from setText, so texts shown by show never
  // enter the queue. The connection is bound to the view, which owns this object.
  EditedField(KIVOQKAEditorItemView* view, QLineEdit* field) : view_(view), field_(field) {
    QObject::connect(field, &QLineEdit::textEdited, view, [this](const QString& text) {
      KIVOQKAEditorItem* item = view_->item();
      if (item == nullptr) return;
      std::string typed = text.toStdString();
      // A text equal to the item's value is neither queued nor written: with no form sent, no
      // answer would ever take it off the queue.
      if (item->value() == typed) return;
      // Queued before the item is written, so the edit is already waiting when its answer comes.
      unanswered_.push_back(typed);
      if (unanswered_.size() > kMostUnanswered) unanswered_.pop_front();
      // What the item shows meanwhile is this edit, not an answer.
      const bool was = sending_;
      // Setting the value can bring the view's refresh, and so show, back here before setValue
      // returns. Without the flag that call would take the edit just queued for answered.
      sending_ = true;
      item->setValue(std::move(typed));
      // Puts the earlier state back rather than false, so an edit made within another one does not
      // end the outer guard.
      sending_ = was;
    });
  }

  // The item's value, when it answers every edit sent; only when it
  // differs from the field's text, so the caret stays.
  void show(const std::optional<std::string>& value) {
    if (sending_) return;
    const std::string answer = value.value_or("");
    if (!unanswered_.empty()) {
      auto answered = std::find(unanswered_.begin(), unanswered_.end(), answer);
      // Drops the answered edit and those before it. With "s", "sl" and "sle" waiting, the answer
      // "sl" leaves "sle"; the answer "Z" matches none and drops "s" alone.
      unanswered_.erase(unanswered_.begin(), answered == unanswered_.end() ? unanswered_.begin() + 1 : answered + 1);
      // A later edit still waits, so the field is ahead of this answer and keeps its text.
      if (!unanswered_.empty()) return;
    }
    const QString text = QString::fromStdString(answer);
    if (field_->text() == text) return;
    // Keeps the field's signals quiet while an answer is put in, so it is not reported as a change
    // of the text.
    QSignalBlocker quiet(field_);
    field_->setText(text);
  }

 private:
  // Answers lost (a view fetched once for several edits) leave edits
  // unanswered; past this many the oldest are forgotten.
  static constexpr size_t kMostUnanswered = 64;
  KIVOQKAEditorItemView* view_;
  QLineEdit* field_;
  // The texts sent and not yet answered, oldest first.
  std::deque<std::string> unanswered_;
  // True while this object itself is writing the item's value; show then does nothing.
  bool sending_ = false;
};

// Installs the layout on the widget, which then owns it; the widget must not have a layout yet.
// The zero margins and spacing replace the style's defaults, which would shift the rows against
// one another.
template <class L>
L* bareLayout(QWidget* w) {
  auto* layout = new L(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

}  // namespace

// ---- The inlay -----------------------------------------------------------------------------

KIVOQKAEditorInlayView::KIVOQKAEditorInlayView(QWidget* parent) : QWidget(parent), content_(new QWidget(this)) {
  content_->setObjectName("inlay-content");
  bareLayout<QVBoxLayout>(this)->addWidget(content_);
  // The height is fixed to what the contents ask for, so spare room in the window does not stretch
  // the row.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Needed here, since groupDidChange reports no change for a row without groups and would never
  // set the first padding.
  applyPadding();
}

// Turns a size word into a multiple of the normal measure the caller gives: a padding for insets,
// two paddings for corner radii, 1 for line widths. Large at a normal of 8 gives 12.
double KIVOQKAEditorInlayView::sizeFor(Group::Size size, double normal) {
  switch (size) {
    case Group::Size::kNone: return 0;
    case Group::Size::kSmall: return 0.5 * normal;
    case Group::Size::kNormal: return normal;
    case Group::Size::kLarge: return 1.5 * normal;
  }
  return 0;
}

// Adds up the room the nested groups take around a row, as top, bottom, leading, trailing, the
// second and fourth negative. With a padding of 8 and an em of 13, one open group of normal inset
// gives 29, -8, 16, -16.
std::array<double, 4> KIVOQKAEditorInlayView::paddingForGroups(const std::vector<Group>& groups) {
  const double p = KIVOQKALayout::padding();
  double top = p, bottom = -p, leading = p, trailing = -p;
  for (const Group& g : groups) {
    const double s = sizeFor(g.inset, p);
    // The extra em of air goes with an inset; a group without one adds nothing at all.
    const double e = s != 0 ? KIVOQKALayout::emWidth() : 0;
    switch (g.type) {
      case Group::Type::kOpen: top += e + s; break;
      case Group::Type::kClose: bottom -= e + s; break;
      case Group::Type::kAll:
        top += e + s;
        bottom -= e + s;
        break;
      // A row in the middle of a group touches its neighbours above and below, so it gains room at
      // the sides alone.
      case Group::Type::kExtend: break;
    }
    // The sides run through the whole group, so they grow whatever part of it this row is.
    leading += s;
    trailing -= s;
  }
  return {top, bottom, leading, trailing};
}

void KIVOQKAEditorInlayView::applyPadding() {
  auto [top, bottom, leading, trailing] = paddingForGroups(group_);
  // Qt wants left, top, right, bottom, all counted inward, so the two negative measures are turned
  // round before rounding.
  layout()->setContentsMargins(roundAway(leading), roundAway(top), roundAway(-trailing), roundAway(-bottom));
}

// The order is top, bottom, left, right, as in paddingForGroups, but all as positive layout
// margins.
std::array<int, 4> KIVOQKAEditorInlayView::padding() const {
  QMargins m = layout()->contentsMargins();
  return {m.top(), m.bottom(), m.left(), m.right()};
}

// Takes over the row's groups and tells whether they differ from the last ones. When they do not,
// neither padding nor paint is touched, so calling this on each state costs little.
bool KIVOQKAEditorInlayView::groupDidChange(const std::vector<Group>& group) {
  // The lengths are compared first; two empty lists count as equal.
  const bool changed = group.size() != group_.size() || (!group_.empty() && group != group_);
  group_ = group;
  if (!changed) return false;
  applyPadding();
  QPointer<KIVOQKAEditorInlayView> self(this);
  // The repaint waits for the event loop, so it comes after the changes made in this turn. The
  // view can be gone by then, hence the guarded pointer.
  QMetaObject::invokeMethod(this, [self] { if (self) self->update(); }, Qt::QueuedConnection);
  return true;
}

// The frames are worked out with y growing upward, as the rows of one group
// join bottom to top, and drawn mirrored: "open" rounds the top corners on
// screen, "close" the bottom ones.
void KIVOQKAEditorInlayView::paintEvent(QPaintEvent* event) {
  const QRectF b(0, 0, width(), height());
  const QRectF dirty = QRectF(event->rect());
  const QRectF clip = b.intersected(QRectF(dirty.x(), height() - dirty.bottom(), dirty.width(), dirty.height()));
  if (clip.isEmpty() || group_.empty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(0, height());
  // After the shift by the height this flips the y axis, so larger y is further up on the screen.
  painter.scale(1, -1);
  const double p = KIVOQKALayout::padding();
  // The room left by the groups handled so far. An open, extend or close group shrinks it, and the
  // next group is drawn inside.
  QRectF w = b;  // x, y (bottom), width, height
  for (const Group& g : group_) {
    const double s = sizeFor(g.inset, p);
    const double r = sizeFor(g.strokeRadius, 2 * p);
    // How far a frame runs on past the row's edge where the group continues. It covers the radius,
    // so the rounded corners there fall outside the row and only straight sides remain in it.
    const double d = r + s;
    QRectF path;
    switch (g.type) {
      case Group::Type::kOpen: {
        // Takes the inset off both sides and off the top, which is the far end of y here.
        w = QRectF(w.x() + s, w.y(), w.width() - 2 * s, w.height() - s);
        const double top = w.y() + w.height();
        // The lower edge lies below the row by d. With a radius of 16 and an inset of 8 it is 24
        // below, out of the clip.
        path = QRectF(w.x(), b.y() - d, w.width(), top - (b.y() - d));
        break;
      }
      case Group::Type::kExtend: {
        w = QRectF(w.x() + s, w.y(), w.width() - 2 * s, w.height());
        // Also counts the inset already taken at the bottom by an outer group, so that the frame
        // leaves the row at both ends.
        const double reach = d + (w.y() - b.y());
        path = QRectF(w.x(), w.y() - reach, w.width(), 2 * reach + w.height());
        break;
      }
      case Group::Type::kClose: {
        // The mirror image of the open case: the inset comes off both sides and the bottom, and
        // the frame runs out through the top.
        w = QRectF(w.x() + s, w.y() + s, w.width() - 2 * s, w.height() - s);
        const double top = b.y() + b.height() + d;
        path = QRectF(w.x(), w.y(), w.width(), top - w.y());
        break;
      }
      // The whole group lies in this one row, so the frame is closed on all four sides.
      case Group::Type::kAll: path = w.adjusted(s, s, -s, -s); break;
    }
    // Grown to whole pixels, so that straight edges are drawn sharp.
    path = QRectF(path.toAlignedRect());
    // A row too small for its insets leaves nothing to draw for this group; the others still get
    // their turn.
    if (path.isEmpty()) continue;
    painter.save();
    // Cuts off the parts of the path that run past the row.
    painter.setClipRect(clip);
    QPainterPath rounded;
    rounded.addRoundedRect(path, r, r);
    QPen pen;
    pen.setWidthF(sizeFor(g.strokeWidth, 1));
    if (g.fillColour) painter.fillPath(rounded, *g.fillColour);
    // A pen of width 0 would still draw a hairline in Qt, so a stroke size of none has to be
    // skipped here. The stroke comes after the fill, so that it lies on top.
    if (g.strokeColour && pen.widthF() > 0) {
      pen.setColor(*g.strokeColour);
      painter.strokePath(rounded, pen);
    }
    painter.restore();
  }
}

// ---- Margins -------------------------------------------------------------------------------

KIVOQKAEditorMarginView::KIVOQKAEditorMarginView(Edge edge, KIVOQKAEditorItem* item, QWidget* parent)
    : QWidget(parent), edge_(edge), item_(item), label_(new QLabel(this)), button_(new QPushButton(this)) {
  setObjectName(edge == Edge::kLeading ? "leading" : "trailing");
  auto* layout = bareLayout<QVBoxLayout>(this);
  const Qt::Alignment side = (edge == Edge::kLeading ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop;
  // Label and button are both there from the start, and refresh shows one of them. The stretch
  // behind them holds the shown one at the top.
  layout->addWidget(label_, 0, side);
  layout->addWidget(button_, 0, side);
  layout->addStretch(1);
  label_->setAlignment(side);
  button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The focus changes of the button are watched, as its border depends on them.
  button_->installEventFilter(this);
  connect(button_, &QPushButton::clicked, this, [this] {
    // The margin can outlive its item, and a click then does nothing.
    if (!item_) return;
    if (edge_ == Edge::kLeading)
      item_->performLeading();
    else
      item_->performTrailing();
  });
  // The same width for the margins of each row, so the controls between them start and end on
  // common lines.
  const int width = roundAway(20 * KIVOQKALayout::emWidth());
  setFixedWidth(width);
}

void KIVOQKAEditorMarginView::refresh() {
  if (!item_) return;
  // The margin is read from the item each time, so nothing of the last state has to be cleared by
  // hand.
  const KIVOQKAEditorMargin& m = edge_ == Edge::kLeading ? item_->leading() : item_->trailing();
  // Hidden margins keep their width, so the controls of all rows line up.
  QSizePolicy policy = sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  setSizePolicy(policy);
  setVisible(m.visible);
  const QString text = QString::fromStdString(m.text);
  for (QWidget* w : {static_cast<QWidget*>(label_), static_cast<QWidget*>(button_)}) {
    // Both widgets get the font and the tooltip, as the next state may show the other one.
    QFont font = w->font();
    font.setBold(m.bold);
    w->setFont(font);
    w->setToolTip(QString::fromStdString(m.tooltip));
  }
  label_->setText(text);
  button_->setText(text);
  // A margin with a form is something to press and shows the button; one without shows plain text.
  label_->setHidden(m.form.has_value());
  button_->setHidden(!m.form.has_value());
  // Subdued: the border shows only under the pointer, and while the
  // button has the focus (a flat button draws none: Tab seemed to go
  // nowhere).
  button_->setProperty("subdue", m.subdue);
  // The focus is asked for here as well, since a state can arrive while the button has it, and no
  // focus event would come to draw the border again.
  button_->setFlat(m.subdue && !button_->hasFocus());
}

// Getting the focus draws the border; losing it makes a subdued button flat again. The event type
// decides, not hasFocus, and the event is passed on so that the button still handles it.
bool KIVOQKAEditorMarginView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == button_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    button_->setFlat(button_->property("subdue").toBool() && event->type() == QEvent::FocusOut);
  return QWidget::eventFilter(watched, event);
}

// Moves the shown widget down until its first line stands at the given height, counted from this
// margin's top. For a baseline of 40 and a label whose own is at 12, the gap becomes 28.
void KIVOQKAEditorMarginView::alignBaselineAt(int baseline) {
  QWidget* shown = button_->isHidden() ? static_cast<QWidget*>(label_) : static_cast<QWidget*>(button_);
  // A widget whose own baseline is already lower stays at the top, as the gap cannot be negative.
  // A hidden margin asks for no extra height.
  const int top = isHidden() ? 0 : std::max(0, baseline - KIVOQKAEditorItemView::firstBaseline(shown));
  QMargins margins = layout()->contentsMargins();
  // Setting the margins starts a new layout, which can move the control and bring this call again.
  // Stopping at an equal value ends that circle.
  if (margins.top() == top) return;
  margins.setTop(top);
  layout()->setContentsMargins(margins);
}

// ---- The frame -------------------------------------------------------------------------------

KIVOQKAEditorItemView::KIVOQKAEditorItemView(KIVOQKAEditorItem* item)
    : item_(item), inlay_(new KIVOQKAEditorInlayView(this)) {
  setObjectName(QString::fromStdString("item-" + item->identifier().value_or("")));
  bareLayout<QVBoxLayout>(this)->addWidget(inlay_);
  // The row is as high as it asks to be, like the inlay in it.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Margins and content are made without a parent; adding them to the row's layout gives them one,
  // which then deletes them.
  leading_ = new KIVOQKAEditorMarginView(KIVOQKAEditorMarginView::Edge::kLeading, item);
  content_ = new QWidget;
  content_->setObjectName("content");
  // Keeps the control at least a readable width, so a narrow window scrolls rather than squeezing
  // it.
  content_->setMinimumWidth(KIVOQKALayout::readableWidth());
  trailing_ = new KIVOQKAEditorMarginView(KIVOQKAEditorMarginView::Edge::kTrailing, item);
  auto* row = new QHBoxLayout(inlay_->contentView());
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(leading_);
  // The content alone has a stretch, so spare width goes to it and not to the margins.
  row->addWidget(content_, 1);
  row->addWidget(trailing_);
}

KIVOQKAEditorItemView::~KIVOQKAEditorItemView() = default;

// Called once by each view, as it installs the layout of the content widget. The control is the
// widget the tooltip and the baseline belong to; the placed one is the box around it, or null when
// the control stands alone.
void KIVOQKAEditorItemView::setControl(QWidget* control, QWidget* placed) {
  control_ = control;
  // At the top: a row made taller by its margins never moves the control
  // (whose baseline they follow).
  bareLayout<QVBoxLayout>(content_)->addWidget(placed ? placed : control, 0, Qt::AlignTop);
  // The control's final place is known only after a layout, so its moves and resizes are watched.
  control->installEventFilter(this);
}

// Where the first line of text stands on, counted from the widget's top. Labels and text areas
// begin at their top; other widgets are taken to centre a single line.
int KIVOQKAEditorItemView::firstBaseline(const QWidget* widget) {
  const QFontMetrics metrics = widget->fontMetrics();
  if (const auto* label = qobject_cast<const QLabel*>(widget))
    return label->contentsRect().top() + label->margin() + metrics.ascent();
  // A text area's first line stands at the top of its page.
  if (const auto* area = qobject_cast<const QPlainTextEdit*>(widget))
    return area->viewport()->mapTo(area, QPoint(0, 0)).y() +
           static_cast<int>(std::lround(area->document()->documentMargin())) + metrics.ascent();
  // A field 30 high with a line of 17 and an ascent of 13 gives (30 - 17 + 1) / 2 + 13 = 20. The
  // added 1 rounds an odd rest up.
  return (widget->height() - metrics.height() + 1) / 2 + metrics.ascent();
}

// Measures the control's first line within the row and has both margins follow it; the control
// itself is never moved.
void KIVOQKAEditorItemView::alignMarginBaselines() {
  if (control_ == nullptr) return;
  // Reckoned in the row's coordinates first, as the control may sit several boxes deep; the loop
  // then takes off each margin's own position.
  const int baseline = control_->mapTo(this, QPoint(0, 0)).y() + firstBaseline(control_);
  for (KIVOQKAEditorMarginView* margin : {leading_, trailing_})
    margin->alignBaselineAt(baseline - margin->mapTo(this, QPoint(0, 0)).y());
}

// Follows the control after each layout that moves or resizes it. The event is not consumed.
bool KIVOQKAEditorItemView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == control_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
    alignMarginBaselines();
  return QWidget::eventFilter(watched, event);
}

// Ties the view to its item and shows it at once. It has to come last in the constructor of the
// final class: refresh is virtual, and called from the base constructor it would reach the base's
// version.
void KIVOQKAEditorItemView::connectItem() {
  // Lets go of the item connected before, or both would refresh this view. On the first call there
  // is nothing to undo, which Qt accepts.
  QObject::disconnect(updated_);
  QObject::disconnect(groupChanged_);
  if (!item_) return;
  // The margins and the control take their fonts and texts first and the baselines are lined up
  // last, as they depend on those fonts.
  updated_ = connect(item_, &KIVOQKAEditorItem::didUpdate, this, [this] {
    leading_->refresh();
    trailing_->refresh();
    refresh();
    alignMarginBaselines();
  });
  groupChanged_ = connect(item_, &KIVOQKAEditorItem::groupChanged, this,
                          [this] { if (item_) inlay_->groupDidChange(item_->group()); });
  // The same work as in the two handlers, done by hand for the state the item already has, since
  // no signal for it will come.
  inlay_->groupDidChange(item_->group());
  leading_->refresh();
  trailing_->refresh();
  refresh();
  alignMarginBaselines();
}

void KIVOQKAEditorItemView::setItem(KIVOQKAEditorItem* item) {
  // The same item again needs nothing, as its connections are in place.
  if (item == item_.data()) return;
  item_ = item;
  connectItem();
}

// The part common to all views. Each override calls it first and then fills its own control.
void KIVOQKAEditorItemView::refresh() {
  if (item_ && control_) control_->setToolTip(Q(item_->tooltip()));
}

namespace {

// ---- Info --------------------------------------------------------------------------------

class InfoView : public KIVOQKAEditorItemView {
 public:
  // The label sits in a container whose layout holds the style's top margin, so the space above a
  // heading is not part of the label.
  explicit InfoView(KIVOQKAEditorItem* item) : KIVOQKAEditorItemView(item) {
    container_ = new QWidget;
    label_ = new QLabel(container_);
    label_->setObjectName("info");
    // The text can be marked and copied with the mouse, though not edited.
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout_ = bareLayout<QVBoxLayout>(container_);
    layout_->addWidget(label_);
    setControl(label_, container_);
    connectItem();
  }

 protected:
  void refresh() override {
    KIVOQKAEditorItemView::refresh();
    if (!item_) return;
    label_->setText(Q(item_->text()));
    applyStyle(item_->style());
  }

 private:
  // Starts from the application's font and palette each time, so a heading that turns into body
  // text keeps neither its weight nor its colour.
  void applyStyle(KIVOQKAEditorItemStyle style) {
    using St = KIVOQKAEditorItemStyle;
    const QFont system = QApplication::font();
    QFont font = system;
    QPalette palette = QApplication::palette();
    QColor colour = palette.color(QPalette::WindowText);
    bool oneLine = false;
    // The space above the text. Headings 2, 4 and 5 replace it with 1.8 em to stand clear of what
    // is above them.
    double top = KIVOQKALayout::padding();
    const double em18 = 1.8 * KIVOQKALayout::emWidth();
    switch (style) {
      case St::kLabel: break;
      case St::kDefaultValue:
        // The colour of disabled text marks a value that is only the default.
        colour = palette.color(QPalette::Disabled, QPalette::Text);
        oneLine = true;
        break;
      case St::kError: font.setItalic(true); break;
      case St::kHeading1:
      case St::kHeading3:
        font.setBold(true);
        oneLine = true;
        break;
      case St::kHeading2:
      case St::kHeading4:
      case St::kHeading5:
        font.setBold(true);
        oneLine = true;
        top = em18;
        break;
      case St::kLeading:
      case St::kBody: break;
      // Ten thirteenths of the system size: 13 points become 10.
      case St::kFootnote: font.setPointSizeF(system.pointSizeF() * 10.0 / 13.0); break;
    }
    label_->setFont(font);
    // A copy of the label's palette with a single colour changed, so its other colours stay.
    QPalette own = label_->palette();
    own.setColor(QPalette::WindowText, colour);
    label_->setPalette(own);
    if (oneLine)
      KIVOQKALayout::setCompressionForSingleLine(label_);
    else
      KIVOQKALayout::setCompressionForMultipleLines(label_);
    layout_->setContentsMargins(0, roundAway(top), 0, 0);
  }

  QWidget* container_;
  QLabel* label_;
  QVBoxLayout* layout_;
};

// ---- Single-line texts -------------------------------------------------------------------

// A text written to the item's value on every keystroke; the daemon's
// answers reach the field as EditedField has them.
class TextFieldView : public KIVOQKAEditorItemView {
 public:
  // One class for both kinds of field; a search differs by its name and its clear button.
  TextFieldView(KIVOQKAEditorItem* item, bool search) : KIVOQKAEditorItemView(item) {
    field_ = new QLineEdit;
    field_->setObjectName(search ? "search" : "text");
    field_->setClearButtonEnabled(search);
    KIVOQKALayout::setCompressionForSingleLine(field_);
    field_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    edited_ = std::make_unique<EditedField>(this, field_);
    connect(field_, &QLineEdit::editingFinished, this, [this] {
      if (item_) item_->setValue(field_->text().toStdString());
    });
    setControl(field_);
    connectItem();
  }

 protected:
  void refresh() override {
    KIVOQKAEditorItemView::refresh();
    if (!item_) return;
    // The answer goes through the queue of edits and not straight into the field, so it cannot
    // take away newer typing.
    edited_->show(item_->value());
  }

 private:
  QLineEdit* field_;
  std::unique_ptr<EditedField> edited_;
};

// An editable field with the item's suggestions as choices. Typing and picking both arrive as a
// change of the current text and are written alike.
class ComboBoxView : public KIVOQKAEditorItemView {
 public:
  explicit ComboBoxView(KIVOQKAEditorItem* item) : KIVOQKAEditorItemView(item) {
    combo_ = new QComboBox;
    combo_->setObjectName("combo box");
    combo_->setEditable(true);
    // A typed text is not added to the list. Otherwise the list would differ from the suggestions
    // and be rebuilt at the next refresh.
    combo_->setInsertPolicy(QComboBox::NoInsert);
    connect(combo_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
      // The signal also comes when the program changes the text, so the flag tells a refresh from
      // the user.
      if (item_ && !refreshing_) item_->setValue(text.toStdString());
    });
    setControl(combo_);
    connectItem();
  }

 protected:
  void refresh() override {
    KIVOQKAEditorItemView::refresh();
    if (!item_) return;
    // Set before the first change to the box: clearing and filling it alter the current text
    // several times on the way.
    refreshing_ = true;
    QStringList choices;
    for (const std::string& s : item_->suggestions().value_or(std::vector<std::string>{}))
      choices << QString::fromStdString(s);
    QStringList shown;
    for (int i = 0; i < combo_->count(); ++i) shown << combo_->itemText(i);
    // Rebuilt only for new suggestions, so that an open list is not emptied by each state.
    if (shown != choices) {
      // clear also empties the text and adding choices selects the first, so the text is kept
      // aside and put back.
      const QString text = combo_->currentText();
      combo_->clear();
      combo_->addItems(choices);
      combo_->setEditText(text);
    }
    const QString value = Q(item_->value());
    // An equal text is not set again, which would move the caret.
    if (combo_->currentText() != value) combo_->setEditText(value);
    refreshing_ = false;
  }

 private:
  QComboBox* combo_;
  bool refreshing_ = false;
};

// The system has no shortcuts application nor its tool: no choices, and
// the open button disabled.
class ShortcutView : public KIVOQKAEditorItemView {
 public:
  explicit ShortcutView(KIVOQKAEditorItem* item) : KIVOQKAEditorItemView(item) {
    auto* box = new QWidget;
    combo_ = new QComboBox;
    combo_->setObjectName("shortcut");
    combo_->setEditable(true);
    open_ = new QPushButton(QObject::tr("Open Shortcuts"));
    open_->setObjectName("open");
    open_->setToolTip(QObject::tr("Open Shortcuts application."));
    open_->setEnabled(false);
    auto* row = bareLayout<QHBoxLayout>(box);
    // bareLayout took the spacing away; this puts back what the style wants between two buttons.
    row->setSpacing(box->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal));
    row->addWidget(combo_, 1);
    row->addWidget(open_);
    connect(combo_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
      if (item_ && !refreshing_) item_->setValue(text.toStdString());
    });
    setControl(combo_, box);
    connectItem();
  }

 protected:
  void refresh() override {
    KIVOQKAEditorItemView::refresh();
    if (!item_) return;
    refreshing_ = true;
    const QString value = Q(item_->value());
    // Under the flag for the same reason as in the combo box: setting the text signals a change.
    if (combo_->currentText() != value) combo_->setEditText(value);
    refreshing_ = false;
  }

 private:
  QComboBox* combo_;
  QPushButton* open_;
  bool refreshing_ = false;
};

// A plain text field that grows while it is edited and is otherwise a fixed, small height. Each
// change of the text writes the whole text to the item.
class TextAreaView : public KIVOQKAEditorItemView {
 public:
  explicit TextAreaView(KIVOQKAEditorItem* item) : KIVOQKAEditorItemView(item) {
    area_ = new QPlainTextEdit;
    area_->setObjectName("text area");
    area_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab types a tab character here instead of moving on to the next control.
    area_->setTabChangesFocus(false);
    // No scroll bar, as the field grows with its text while it is edited.
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentView()->setMinimumWidth(roundAway(0.5 * KIVOQKALayout::readableWidth()));
    area_->setFixedHeight(minimumHeight());
    // Editing begins and ends with the field's focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
      // The application reports focus changes of all widgets, so both ends are compared with this
      // field and the others ignored.
      if (now == area_)
        grow();
      else if (old == area_)
        area_->setFixedHeight(minimumHeight());
    });
    connect(area_, &QPlainTextEdit::textChanged, this, [this] {
      // setPlainText sends this signal as well; without the flag a state would be sent back as if
      // typed.
      if (refreshing_ || !item_) return;
      // Grown before the value is written, so the new line is in sight at once.
      if (area_->hasFocus()) grow();
      item_->setValue(area_->toPlainText().toStdString());
    });
    setControl(area_);
    connectItem();
  }
  // round(5 x the system font's size)
  static int minimumHeight() {
    // A font set in points has -1 as its pixel size; QFontInfo then tells the size in use. At 13
    // pixels the height is 65.
    const QFont font = QApplication::font();
    const double size = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    return roundAway(5 * size);
  }

 protected:
  void refresh() override {
    KIVOQKAEditorItemView::refresh();
    if (!item_) return;
    const QString value = Q(item_->value());
    // Setting the text loses the caret and the undo steps, so an answer equal to what stands there
    // is left alone.
    if (area_->toPlainText() != value) {
      refreshing_ = true;
      area_->setPlainText(value);
      refreshing_ = false;
    }
  }

 private:
  // While edited the field is as tall as its text, never below its minimum.
  void grow() {
    // The layout of a plain text document gives its height in lines, wrapped ones included, and
    // not in pixels.
    const int lines = static_cast<int>(area_->document()->size().height());
    // Nine lines at 17 pixels with a frame of 1 and a document margin of 4 give 153 + 2 + 8 = 163.
    const int height = lines * area_->fontMetrics().lineSpacing() + 2 * area_->frameWidth() +
                       static_cast<int>(2 * area_->document()->documentMargin());
    area_->setFixedHeight(std::max(minimumHeight(), height));
  }

  QPlainTextEdit* area_;
  bool refreshing_ = false;
};

// ---- Buttons -------------------------------------------------------------------------------

// One click sends one form: a check box or radio button writes its checked
// state (which sends), a push button performs the item.
class ButtonView : public KIVOQKAEditorItemView {
 public:
  enum class Kind { kPush, kSwitch, kRadio };
  ButtonView(KIVOQKAEditorItem* item, Kind kind) : KIVOQKAEditorItemView(item), kind_(kind) {
    switch (kind) {
      case Kind::kPush: button_ = new QPushButton; break;
      case Kind::kSwitch: button_ = new QCheckBox; break;
      case Kind::kRadio: button_ = new QRadioButton; break;
    }
    button_->setObjectName(kind == Kind::kPush ? "button" : kind == Kind::kSwitch ? "check box" : "radio button");
    // A push button is as wide as its text, while the other two take the row's width.
    button_->setSizePolicy(kind == Kind::kPush ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Qt would let radio buttons under one parent switch each other off. Here the item's state
    // decides, as it comes from the daemon.
    if (kind == Kind::kRadio) button_->setAutoExclusive(false);
    // clicked is sent for the user's clicks and not by setChecked, so showing a state never sends
    // a form.
    connect(button_, &QAbstractButton::clicked, this, [this](bool checked) {
      if (!item_) return;
      if (kind_ == Kind::kPush)
        item_->perform(item_);
      else
        item_->setChecked(checked);
    });
    auto* box = new QWidget;
    bareLayout<QHBoxLayout>(box)->addWidget(button_, kind == Kind::kPush ? 0 : 1, Qt::AlignLeft);
    setControl(button_, box);
    connectItem();
  }

 protected:
  void refresh() override {
    KIVOQKAEditorItemView::refresh();
    if (!item_) return;
    // Only an absent text becomes "-"; an empty one leaves the button blank.
    button_->setText(item_->text() ? Q(item_->text()) : QStringLiteral("-"));
    if (kind_ != Kind::kPush) {
      // Silences the toggled signal while the item's state replaces what the click had shown.
      QSignalBlocker quiet(button_);
      button_->setCheckable(true);
      button_->setChecked(item_->checked());
    }
  }

 private:
  Kind kind_;
  QAbstractButton* button_ = nullptr;
};

// ---- Dates and times -----------------------------------------------------------------------

class DateTimeView : public KIVOQKAEditorItemView {
 public:
  // One class for both types; timeOnly chooses the widget and, later, the transformer that reads
  // and writes its text.
  DateTimeView(KIVOQKAEditorItem* item, bool timeOnly) : KIVOQKAEditorItemView(item), timeOnly_(timeOnly) {
    if (timeOnly) {
      picker_ = new QTimeEdit;
      // Seconds are shown because the item's text has them, as in 09:30:00.
      picker_->setDisplayFormat("HH:mm:ss");
    } else {
      picker_ = new QDateTimeEdit;
      picker_->setCalendarPopup(true);
    }
    picker_->setObjectName(timeOnly ? "time" : "date time");
    picker_->setTimeSpec(Qt::LocalTime);
    // Written when the editing ends and not on each key, so half a date is never sent.
    connect(picker_, &QDateTimeEdit::editingFinished, this, [this] { write(); });
    auto* box = new QWidget;
    bareLayout<QHBoxLayout>(box)->addWidget(picker_, 0, Qt::AlignLeft);
    setControl(picker_, box);
    connectItem();
  }

 protected:
  void refresh() override {
    KIVOQKAEditorItemView::refresh();
    if (!item_) return;
    QSignalBlocker quiet(picker_);
    if (timeOnly_) {
      auto time = KIVOQKAEditorItemTimeTransformer::transformedValue(item_->value());
      // A text that is absent or unreadable shows as midnight.
      picker_->setTime(time.value_or(QTime(0, 0)));
    } else {
      auto date = KIVOQKAEditorItemDateTimeTransformer::transformedValue(item_->value());
      // A text that is absent or unreadable shows as the earliest date the picker has.
      picker_->setDateTime(date.value_or(picker_->minimumDateTime()));
    }
  }

 private:
  // The text is made by the transformer and not by the widget, so it does not depend on the
  // display format or the locale. When it gives no text, the item is left alone.
  void write() {
    if (!item_) return;
    std::optional<std::string> text =
        timeOnly_ ? KIVOQKAEditorItemTimeTransformer::reverseTransformedValue(picker_->time())
                  : KIVOQKAEditorItemDateTimeTransformer::reverseTransformedValue(picker_->dateTime());
    if (text) item_->setValue(*text);
  }

  bool timeOnly_;
  QDateTimeEdit* picker_;
};

// ---- Numbers -------------------------------------------------------------------------------

class NumberView : public KIVOQKAEditorItemView {
 public:
  explicit NumberView(KIVOQKAEditorItem* item) : KIVOQKAEditorItemView(item) {
    auto* box = new QWidget;
    field_ = new QLineEdit;
    field_->setObjectName("number");
    // The validator keeps a pointer to formatter_, so bounds changed by a later refresh hold for
    // the next key without setting it again.
    validator_ = new Validator(&formatter_, field_);
    field_->setValidator(validator_);
    up_ = new QToolButton;
    up_->setObjectName("up");
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton;
    down_->setObjectName("down");
    down_->setArrowType(Qt::DownArrow);
    units_ = new QLabel;
    units_->setObjectName("units");
    units_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* row = bareLayout<QHBoxLayout>(box);
    row->addWidget(field_, 1);
    row->addWidget(up_);
    row->addWidget(down_);
    row->addSpacing(box->style()->layoutSpacing(QSizePolicy::LineEdit, QSizePolicy::Label, Qt::Horizontal));
    row->addWidget(units_);
    connect(field_, &QLineEdit::editingFinished, this, [this] {
      // The field's text is read and written out anew, so the item gets the plain form of the
      // number. A text that is no number in range is not written.
      auto number = formatter_.numberFromString(field_->text().toStdString());
      if (item_ && number) item_->setValue(KIVOQKAEditorNumberTransformer::reverseTransformedValue(number));
    });
    connect(up_, &QToolButton::clicked, this, [this] { step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
    setControl(field_, box);
    connectItem();
  }
  const KIVOQKAEditorNumberFormatter& formatter() const { return formatter_; }

 protected:
  void refresh() override {
    KIVOQKAEditorItemView::refresh();
    if (!item_) return;
    // Format first, then the bounds, then the value, since the bounds are read with the format in
    // force.
    applyFormat(item_->format());
    KIVOQKAEditorNumberTransformer transformer(&formatter_);
    // The bounds are read through the same formatter that enforces them. With 0 to 10 still in
    // place, a new minimum of 20 would be refused and lost.
    formatter_.minimum.reset();
    formatter_.maximum.reset();
    formatter_.minimum = transformer.transformedValue(item_->min());
    formatter_.maximum = transformer.transformedValue(item_->max());
    const QString value = Q(item_->value());
    // A field with the focus keeps what is being typed, even when a state arrives with another
    // value.
    if (field_->text() != value && !field_->hasFocus()) field_->setText(value);
    // Absent and empty units both show as "-", so the label keeps its place.
    units_->setText(item_->units() && !item_->units()->empty() ? Q(item_->units()) : QStringLiteral("-"));
  }

 private:
  // Decides on each key whether the text may stand. It asks the view's own formatter, so typing
  // and writing follow the same rules.
  class Validator : public QValidator {
   public:
    Validator(const KIVOQKAEditorNumberFormatter* f, QObject* parent) : QValidator(parent), f_(f) {}
    State validate(QString& input, int&) const override {
      // Acceptable means a full number within the bounds. With a minimum of 0.5 the text "0" is
      // not yet one, but it must be allowed on the way to "0.75".
      if (f_->numberFromString(input.toStdString())) return Acceptable;
      // Partial input stays editable; only a finished number is taken.
      for (QChar c : input)
        if (!c.isDigit() && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') return Invalid;
      return Intermediate;
    }

   private:
    const KIVOQKAEditorNumberFormatter* f_;
  };
  // An absent or unknown format leaves the settings as they are.
  void applyFormat(const std::optional<std::string>& format) {
    if (format == "integer") {
      formatter_.integer = true;
      formatter_.maximumFractionDigits = 0;
    } else if (format == "real") {
      formatter_.integer = false;
      formatter_.maximumFractionDigits = 6;
    }
  }
  // Works on the item's value and not on the field's text, and writes the result to the item; the
  // field follows by refresh.
  void step(int by) {
    if (!item_) return;
    KIVOQKAEditorNumberTransformer transformer(&formatter_);
    // Reads without bounds, so a value outside them is still a starting point and is not taken for
    // 0. At 20 with a maximum of 10, a step up gives 21 and is then cut to 10.
    KIVOQKAEditorNumberFormatter unbounded = formatter_;
    unbounded.minimum.reset();
    unbounded.maximum.reset();
    // An absent or unreadable value counts as 0, so the first step up gives 1 where the bounds
    // allow it.
    double now = unbounded.numberFromString(item_->value().value_or("")).value_or(0) + by;
    if (formatter_.minimum) now = std::max(now, *formatter_.minimum);
    if (formatter_.maximum) now = std::min(now, *formatter_.maximum);
    item_->setValue(KIVOQKAEditorNumberTransformer::reverseTransformedValue(now));
  }

  KIVOQKAEditorNumberFormatter formatter_;
  QLineEdit* field_;
  Validator* validator_;
  QToolButton *up_, *down_;
  QLabel* units_;
};

// ---- Menus ---------------------------------------------------------------------------------

// A pull-down: the menu's first entry (the item's text) is the button's
// title and is not offered as a choice.
class PopUpView : public KIVOQKAEditorItemView {
 public:
  explicit PopUpView(KIVOQKAEditorItem* item) : KIVOQKAEditorItemView(item) {
    button_ = new QPushButton;
    button_->setObjectName("pop up");
    auto* box = new QWidget;
    bareLayout<QHBoxLayout>(box)->addWidget(button_, 0, Qt::AlignLeft);
    setControl(button_, box);
    connectItem();
  }

 protected:
  void refresh() override {
    KIVOQKAEditorItemView::refresh();
    if (!item_) return;
    // The menu belongs to the item; a push button does not take over the menu it is given.
    QMenu* menu = item_->popUp();
    QString title = Q(item_->text());
    if (menu != nullptr && !menu->actions().isEmpty()) {
      QAction* first = menu->actions().first();
      title = first->text();
      // Hidden and not removed, so the other entries keep their indexes and the next refresh finds
      // the same title in first place.
      first->setVisible(false);
    }
    button_->setText(title);
    button_->setMenu(menu);
  }

 private:
  QPushButton* button_;
};

class ButtonBarView : public KIVOQKAEditorItemView {
 public:
  explicit ButtonBarView(KIVOQKAEditorItem* item) : KIVOQKAEditorItemView(item) {
    segments_ = new local::SegmentedControl;
    segments_->setObjectName("button bar");
    // The control reports a segment's number, which is also the index of its action in the item's
    // menu.
    segments_->setAction([this](int segment) { performSegment(segment); });
    auto* box = new QWidget;
    bareLayout<QHBoxLayout>(box)->addWidget(segments_, 0, Qt::AlignLeft);
    setControl(segments_, box);
    connectItem();
  }

 protected:
  void refresh() override {
    KIVOQKAEditorItemView::refresh();
    if (item_) applyButtonBarMenu(item_->buttonBar());
  }

 private:
  void applyButtonBarMenu(QMenu* menu) {
    const QList<QAction*> actions = menu ? menu->actions() : QList<QAction*>();
    if (actions.isEmpty()) {
      // A lone disabled segment stands for an absent or empty menu, so the row keeps its height.
      segments_->setSegmentCount(1);
      segments_->setLabel(0, QStringLiteral("-"));
      segments_->setEnabled(0, false);
      return;
    }
    segments_->setSegmentCount(static_cast<int>(actions.size()));
    for (int i = 0; i < actions.size(); ++i) {
      QAction* a = actions[i];
      segments_->setLabel(i, a->text());
      segments_->setEnabled(i, a->isEnabled());
      // An action without a tooltip of its own returns its text. That would only repeat the label,
      // so it is left out.
      segments_->setToolTip(i, a->toolTip() == a->text() ? QString() : a->toolTip());
      // An entry with a submenu opens it from its segment.
      segments_->setMenu(i, a->menu(), a->menu() != nullptr);
    }
  }
  // performSegment:
  void performSegment(int segment) {
    // The menu is read again at the time of the press, as it may have changed since the segments
    // were set.
    if (!item_ || item_->buttonBar() == nullptr) return;
    const QList<QAction*> actions = item_->buttonBar()->actions();
    // Also catches the "-" segment of an empty menu, which has the number 0 but no action.
    if (segment < 0 || segment >= actions.size()) return;
    QAction* a = actions[segment];
    if (a->menu() != nullptr) return;  // its menu shows instead
    item_->perform(a);
  }

  local::SegmentedControl* segments_;
};

// ---- Paths ---------------------------------------------------------------------------------

class PathView : public KIVOQKAEditorItemView {
 public:
  explicit PathView(KIVOQKAEditorItem* item) : KIVOQKAEditorItemView(item) {
    auto* box = new QWidget;
    field_ = new QLineEdit;
    field_->setObjectName("path");
    // Opens the dialog built by choose, which also decides how the picked path is written.
    choose_ = new QPushButton(QObject::tr("Choose…"));
    choose_->setObjectName("choose");
    auto* row = bareLayout<QHBoxLayout>(box);
    row->setSpacing(box->style()->layoutSpacing(QSizePolicy::LineEdit, QSizePolicy::PushButton, Qt::Horizontal));
    row->addWidget(field_, 1);
    row->addWidget(choose_);
    edited_ = std::make_unique<EditedField>(this, field_);
    connect(choose_, &QPushButton::clicked, this, [this] { choose(); });
    setControl(field_, box);
    connectItem();
  }

 protected:
  void refresh() override {
    KIVOQKAEditorItemView::refresh();
    if (!item_) return;
    edited_->show(item_->value());
  }

 private:
  void choose();

  QLineEdit* field_;
  std::unique_ptr<EditedField> edited_;
  QPushButton* choose_;
};

}  // namespace

// The chooser, window-modal. An application here is a desktop entry.
void PathView::choose() {
  if (!item_) return;
  auto* dialog = new QFileDialog(window());
  dialog->setObjectName("path-chooser");
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  QStringList filters;
  // Extensions may come with or without their dot: ".png" and "png" both give "*.png".
  for (std::string type : item_->accept().value_or(std::vector<std::string>{})) {
    if (type.starts_with('.')) type.erase(0, 1);
    filters << QString::fromStdString("*." + type);
  }
  const std::optional<bool> directories = item_->directories();
  // Nothing but a plain true asks for folders; an absent answer counts as files.
  if (directories == true) dialog->setFileMode(QFileDialog::Directory);
  // What the dialog says and lets the user pick for one format. The application flag limits the
  // choice to desktop entries.
  struct Kind {
    const char *format, *title, *message;
    QFileDialog::FileMode mode;
    bool application;
  };
  static const Kind kKinds[] = {
      {"Executable", "Choose Executable", "Choose an executable", QFileDialog::ExistingFile, false},
      {"File", "Choose File", "Choose a file", QFileDialog::ExistingFile, false},
      {"Directory", "Choose Folder", "Choose a folder", QFileDialog::Directory, false},
      {"Application", "Choose Application", "Choose an application", QFileDialog::ExistingFile, true},
      {"bundle identifier", "Choose Bundle Identifier", "Choose an application", QFileDialog::ExistingFile, true},
      {"argument", "Choose Argument", "Choose a file or directory", QFileDialog::ExistingFile, false},
      {"UII", "Choose Image Source", "Choose a file or directory", QFileDialog::ExistingFile, false},
  };
  const std::string format = item_->format().value_or("");
  for (const Kind& kind : kKinds) {
    // A format that is not in the table keeps the general title and the mode set above.
    if (format != kind.format) continue;
    dialog->setWindowTitle(QObject::tr(kind.title));
    dialog->setLabelText(QFileDialog::LookIn, QObject::tr(kind.message));
    // The table's mode replaces the one taken from directories.
    dialog->setFileMode(kind.mode);
    // Replaces the item's own list of extensions, as an application can be nothing but a desktop
    // entry.
    if (kind.application) filters = QStringList{QStringLiteral("*.desktop")};
  }
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  // The dialog stays open across new states, and one of them may remove this row; the guarded
  // pointer then turns null.
  QPointer<PathView> self(this);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [self, dialog, format](int result) {
    // Runs for a cancelled dialog too, so each one is deleted. It is put off because the dialog is
    // still sending the signal.
    dialog->deleteLater();
    if (!self || !self->item_ || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    const std::string path = dialog->selectedFiles().last().toStdString();
    const std::filesystem::path chosen(path);
    // extension() gives the dot as well, and substr(1) takes it off. The test comes first because
    // substr(1) throws on an empty string.
    const std::string extension = chosen.has_extension() ? chosen.extension().string().substr(1) : "";
    std::optional<std::string> value;
    if (format == "bundle identifier") {
      // The name without its last ending: org.example.Tool.desktop becomes org.example.Tool. A
      // file of another kind leaves the value absent.
      if (extension == "desktop") value = chosen.stem().string();
    } else if (format == "UII") {
      if (extension == "desktop")
        value = "application://" + chosen.stem().string();
      else if (!extension.empty())
        value = "extension://" + extension;
      else {
        QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
        value = type.isValid() ? "uti://" + type.name().toStdString() : "builtin://missing";
      }
    } else {
      value = path;
    }
    // Goes straight to the item, which shows it in the field by way of refresh.
    self->item_->setValue(value);
    self->field_->setFocus();
  });
  // Returns at once; the rest happens in the handler above when the dialog ends.
  dialog->open();
}

// Makes the view for an item, without a parent, so the caller has to place it or delete it. The
// type must match exactly, spaces included; an unknown one gives null, and the item then gets no
// row.
KIVOQKAEditorItemView* KIVOQKAEditorItemView::forItem(KIVOQKAEditorItem* item) {
  const std::string& type = item->type();
  if (type == "info") return new InfoView(item);
  if (type == "search") return new TextFieldView(item, true);
  if (type == "text") return new TextFieldView(item, false);
  if (type == "combo box") return new ComboBoxView(item);
  if (type == "shortcut") return new ShortcutView(item);
  if (type == "path") return new PathView(item);
  if (type == "text area") return new TextAreaView(item);
  if (type == "button") return new ButtonView(item, ButtonView::Kind::kPush);
  if (type == "check box") return new ButtonView(item, ButtonView::Kind::kSwitch);
  if (type == "radio button") return new ButtonView(item, ButtonView::Kind::kRadio);
  if (type == "date time") return new DateTimeView(item, false);
  if (type == "time") return new DateTimeView(item, true);
  if (type == "number") return new NumberView(item);
  if (type == "pop up") return new PopUpView(item);
  if (type == "button bar") return new ButtonBarView(item);
  return nullptr;
}

}  // namespace app::editor
