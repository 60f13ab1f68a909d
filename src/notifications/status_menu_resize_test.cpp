/*
 * Drives the width animation by hand: the fixture gives it a clock that stands still until a test
 * moves `now`, and calls tick() in place of the timer. The tests check the lengths set on a real
 * StatusItem, the timer's state, and the widths measured for each kind of content. Widths that
 * depend on fonts are computed from the same measures as the code, so the tests do not rely on the
 * fonts installed.
 */
#include "notifications/status_menu_resize.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <cmath>

#include "local/platform.h"

namespace notifications {
namespace resize_test {

// The order of the members matters. The arguments outlive the application, which Qt requires; the
// application comes before the item and its timer; `now` and `item` come before `resize`, whose
// constructor already reads both and which is destroyed first.
class Resize : public ::testing::Test {
 protected:
  // The effect is a setting of the whole application, and one test turns it off; each test
  // therefore begins with motion allowed.
  void SetUp() override { QApplication::setEffectEnabled(Qt::UI_General, true); }
  // Ticks at the timer's pace from the clock's time on; the lengths set.
  std::vector<double> Ticks(int count) {
    // The clock moves before the tick, as it would for a real timer: the first length belongs to
    // 0.08 s, not to 0.
    std::vector<double> lengths;
    for (int i = 0; i < count; ++i) {
      now += 0.08;
      resize->tick();
      lengths.push_back(item.length());
    }
    return lengths;
  }
  static local::Image Picture(int width, int height) {
    QImage bitmap(width, height, QImage::Format_ARGB32);
    bitmap.fill(Qt::black);
    return local::Image(bitmap);
  }

  int argc_ = 1;
  char name_[8] = "agent";
  char* argv_[2] = {name_, nullptr};
  local::platform::Application app_{argc_, argv_, true};
  double now = 100;
  StatusItem item;
  std::unique_ptr<KIVOQKUIStatusMenuResize> resize =
      KIVOQKUIStatusMenuResize::statusResizeWithStatusItem(&item, [this] { return now; });
};

// Panels draw no text beside an item: the tray's tool tip carries the
// title while the status record's own tool tip is empty.
TEST_F(Resize, TheTrayToolTipIsTheRecordsElseTheTitle) {
  struct Case {
    const char* record;
    const char* title;
    bool imageOnly;
    const char* shown;
  };
  // The last case shows that an image-only item offers no title as its tool tip. It is set on the
  // item directly, because resize() would set image-only back to false for a title that is not
  // empty.
  for (const Case& c : std::vector<Case>{{"", "2m 58s", false, "2m 58s"},
                                         {"Nap at 10:00", "2m 58s", false, "Nap at 10:00"},
                                         {"", "", false, ""},
                                         {"", "2m 58s", true, ""}}) {
    item.setImageOnly(c.imageOnly);
    item.setToolTip(c.record);
    item.setTitle(c.title);
    EXPECT_EQ(item.toolTip().toStdString(), c.record);
    EXPECT_EQ(item.shownToolTip().toStdString(), c.shown) << c.record << "|" << c.title;
  }
}

TEST_F(Resize, ATransitionHalvesTheDistanceForHalfASecondThenTakesTheTarget) {
  EXPECT_EQ(item.length(), 0) << "hidden while it shows nothing";
  EXPECT_FALSE(resize->animating());
  resize->startTransitionToLength(40);
  EXPECT_TRUE(resize->animating());
  EXPECT_EQ(resize->durationRemaining(), 0.5);
  // Six ticks reach 0.48 s, still inside the half second: 37.5 rounds to 38 and 39.5 to 40. The
  // length is already right, yet the timer runs until the seventh tick, at 0.56 s, finds the time
  // used up.
  EXPECT_EQ(Ticks(6), (std::vector<double>{20, 30, 35, 38, 39, 40}));
  EXPECT_TRUE(resize->animating());
  EXPECT_EQ(Ticks(1), std::vector<double>{40});
  EXPECT_FALSE(resize->animating());
  EXPECT_EQ(item.picture().width(), 40);
  EXPECT_EQ(item.picture().height(), static_cast<int>(item.thickness()));
  // The same target again starts nothing.
  resize->startTransitionToLength(40);
  EXPECT_FALSE(resize->animating());
}

TEST_F(Resize, ANewTargetWhileAnimatingKeepsTheTimerAndEndsHalfASecondLater) {
  resize->startTransitionToLength(40);
  Ticks(2);
  now += 0.04;  // 0.2 s in
  resize->startTransitionToLength(80);
  EXPECT_TRUE(resize->animating());
  EXPECT_DOUBLE_EQ(resize->endTime(), now + 0.5);
  EXPECT_EQ(Ticks(1), std::vector<double>{55});  // from 30, halfway to 80
  // Exactly at the end nothing remains, and the tick takes the target itself, not half the way
  // there.
  now = resize->endTime();
  resize->tick();
  EXPECT_EQ(item.length(), 80);
  EXPECT_FALSE(resize->animating());
}

TEST_F(Resize, TheWidthFollowsTheContent) {
  const double thickness = item.thickness();
  const local::Image stopped = Picture(16, 16);
  auto natural = [](const QString& title) {
    return QFontMetricsF(StatusItem::titleFont()).horizontalAdvance(title);
  };
  struct Case {
    std::string name;
    QString title;
    std::optional<local::Image> image;
    double width;
    bool imageOnly;
  };
  const QString countDown = "2m 58s";
  // The cases run in order on one item, each starting from the width of the one before.
  const std::vector<Case> cases = {
      {"nothing", "", std::nullopt, 0, true},
      {"an image alone", "", stopped, std::round(std::max(16.0, thickness * 1.2)), true},
      {"a title alone", countDown, std::nullopt,
       std::round(std::max({natural(countDown), std::round(KIVOQKUIStatusMenuResize::monospacedWidth(countDown)),
                            thickness * 1.2})),
       false},
      {"both", countDown, stopped,
       std::round(std::max({16 + natural(countDown),
                            std::round(KIVOQKUIStatusMenuResize::monospacedWidth(countDown) + 16), thickness * 1.2}) +
                  thickness * 0.4),
       false},
  };
  for (const Case& c : cases) {
    // Set on the item itself, so that the width is worked out once, by setTitle(), with both parts
    // in place.
    item.setImage(c.image);
    resize->setTitle(c.title);
    EXPECT_EQ(resize->targetLength(), c.width) << c.name;
    EXPECT_EQ(item.imageOnly(), c.imageOnly) << c.name;
    // A whole second is longer than a transition, so a single tick lands on the target.
    now += 1;
    resize->tick();
    EXPECT_EQ(item.length(), c.width) << c.name;
  }
  // Digits alone change no monospaced measure.
  EXPECT_EQ(KIVOQKUIStatusMenuResize::monospacedWidth("2m 58s"), KIVOQKUIStatusMenuResize::monospacedWidth("1m 07s"));
}

TEST_F(Resize, ReducedMotionSetsTheLengthAtOnceAndLeavesTheTarget) {
  QApplication::setEffectEnabled(Qt::UI_General, false);
  ASSERT_TRUE(KIVOQKUIStatusMenuResize::reduceMotion());
  resize->setImage(Picture(16, 16));
  EXPECT_FALSE(resize->animating());
  EXPECT_GT(item.length(), 0);
  EXPECT_EQ(resize->targetLength(), 0);
  QApplication::setEffectEnabled(Qt::UI_General, true);
  // A later transition compares with the target it kept: back to 0 is none.
  resize->setImage(std::nullopt);
  EXPECT_FALSE(resize->animating());
  EXPECT_GT(item.length(), 0);
}

}  // namespace resize_test
}  // namespace notifications
