/*
 * Measures the item's image and title and moves the item's length to that width. A change of title
 * or image is stored on the item first, then resize() works out the width and either sets it at
 * once or hands it to startTransitionToLength(). That sets the target and the end time and starts
 * the timer, whose tick() halves the distance left until the time is up. The item is held weakly,
 * so the methods that touch it check for it first.
 */
#include "notifications/status_menu_resize.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace notifications {

namespace {

// Shares of the bar's thickness: the least width of a shown item, and the
// gap between its image and its title.
constexpr double kMinimumWidth = 1.2;
constexpr double kTitleGap = 0.4;

// Counts from the first call, so a value has meaning only when compared with another; a change of
// the wall clock does not disturb a transition.
double steadySeconds() {
  static QElapsedTimer since = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return static_cast<double>(since.nsecsElapsed()) / 1e9;
}

}  // namespace

std::unique_ptr<KIVOQKUIStatusMenuResize> KIVOQKUIStatusMenuResize::statusResizeWithStatusItem(StatusItem* item,
                                                                                                Clock clock) {
  return std::make_unique<KIVOQKUIStatusMenuResize>(item, std::move(clock));
}

// The item starts hidden with a transition that is already over. Setting its own title again
// measures content it had before, which may start the first transition.
KIVOQKUIStatusMenuResize::KIVOQKUIStatusMenuResize(StatusItem* item, Clock clock)
    : item_(item), clock_(clock ? std::move(clock) : Clock(steadySeconds)) {
  timer_.setInterval(kTickMilliseconds);
  timer_.setTimerType(Qt::CoarseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  if (!item_) return;
  item_->setLength(0);
  targetLength_ = item_->length();
  setDuration(0);
  setTitle(item_->title());
}

KIVOQKUIStatusMenuResize::~KIVOQKUIStatusMenuResize() { timer_.stop(); }

double KIVOQKUIStatusMenuResize::now() const { return clock_(); }

void KIVOQKUIStatusMenuResize::setDuration(double seconds) {
  startTime_ = now();
  endTime_ = startTime_ + seconds;
}

void KIVOQKUIStatusMenuResize::setTitle(const QString& title) {
  if (!item_) return;
  item_->setTitle(title);
  resize();
}

void KIVOQKUIStatusMenuResize::setImage(std::optional<local::Image> image) {
  if (!item_) return;
  item_->setImage(std::move(image));
  resize();
}

double KIVOQKUIStatusMenuResize::monospacedWidth(const QString& title) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setWeight(QFont::Medium);
  return QFontMetricsF(font).horizontalAdvance(title);
}

bool KIVOQKUIStatusMenuResize::reduceMotion() { return !QApplication::isEffectEnabled(Qt::UI_General); }

// An image 16 wide alone under a bar 22 thick: 16 is raised to 26.4 and rounded to 26. With a
// title the gap adds 8.8 after the minimum is applied.
void KIVOQKUIStatusMenuResize::resize() {
  if (!item_) return;
  const QString& title = item_->title();
  double thickness = item_->thickness();
  double imageWidth = item_->image() ? item_->image()->size().width : 0;
  double width = imageWidth;
  if (!title.isEmpty()) {
    width += QFontMetricsF(StatusItem::titleFont()).horizontalAdvance(title);
    width = std::max(width, std::round(monospacedWidth(title) + imageWidth));
  }
  // Empty content skips the minimum, so its width stays 0 and the item is hidden.
  if (!title.isEmpty() || imageWidth > 0) width = std::max(width, thickness * kMinimumWidth);
  if (!title.isEmpty() && imageWidth > 0) width += thickness * kTitleGap;
  width = std::round(width);
  item_->setImageOnly(title.isEmpty());
  if (reduceMotion()) {
    item_->setLength(width);  // targetLength stays as it was
    return;
  }
  startTransitionToLength(width);
}

void KIVOQKUIStatusMenuResize::startTransitionToLength(double length) {
  // The end time is left alone here: a title that changes each second at the same width does not
  // prolong a running transition.
  if (length == targetLength_) return;
  targetLength_ = length;
  setDuration(kTransitionDuration);
  // A running animation turns to the new target.
  if (!timer_.isActive()) timer_.start();
}

void KIVOQKUIStatusMenuResize::tick() {
  if (!item_) {
    timer_.stop();
    return;
  }
  double current = item_->length();
  double next = targetLength_;
  if (durationRemaining() > 0) {
    // -1 is a marker and no width; halving from it would start the movement left of zero.
    if (current == StatusItem::kVariableLength) current = item_->naturalWidth();
    next = std::round(current + (targetLength_ - current) * 0.5);
  } else {
    timer_.stop();
  }
  item_->setLength(next);
}

}  // namespace notifications
