// KIVOQKUIStatusMenuResize: owns the status item's width. Every change of
// title or image goes through it; it measures the content (the title also
// in a monospaced-digit font, so that a count-down's digits do not make the
// width jump) and moves the item's length there in half a second, halving
// the distance every 0.08 s, or at once when the user turned the toolkit's
// effects off (reduced motion). With nothing to show the length is 0.
//
//   auto resize = notifications::KIVOQKUIStatusMenuResize::statusResizeWithStatusItem(&item);
//   resize->setTitle("2m 58s");
//
// Main thread only; its timer runs on the main loop.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "local/image.h"
#include "notifications/status_item.h"

namespace notifications {

class KIVOQKUIStatusMenuResize {
 public:
  static constexpr double kTransitionDuration = 0.5;
  static constexpr int kTickMilliseconds = 80;

  // The clock, in seconds (steady): the main loop's unless a test gives one.
  using Clock = std::function<double()>;

  // +statusResizeWithStatusItem:  the item is held weakly.
  static std::unique_ptr<KIVOQKUIStatusMenuResize> statusResizeWithStatusItem(StatusItem* item, Clock clock = {});
  KIVOQKUIStatusMenuResize(StatusItem* item, Clock clock = {});
  ~KIVOQKUIStatusMenuResize();

  void setTitle(const QString& title);
  void setImage(std::optional<local::Image> image);
  // The width of the content, then a transition (or the length at once).
  void resize();
  void startTransitionToLength(double length);
  void setDuration(double seconds);

  double startTime() const { return startTime_; }
  double endTime() const { return endTime_; }
  double targetLength() const { return targetLength_; }
  double durationRemaining() const { return endTime_ - now(); }
  // Whether the animation's timer runs.
  bool animating() const { return timer_.isActive(); }
  // One firing of the timer (the tests drive it).
  void tick();

  // The title's measure in the monospaced-digit font: the system's fixed
  // font at its size, medium weight.
  static double monospacedWidth(const QString& title);
  // Whether the user asked for reduced motion: the toolkit's effects off.
  static bool reduceMotion();

 private:
  double now() const;

  QPointer<StatusItem> item_;
  Clock clock_;
  double startTime_ = 0, endTime_ = 0;
  QTimer timer_;
  double targetLength_ = 0;
};

}  // namespace notifications
