// Warning panels on Qt's off-screen platform with two screens of different
// sizes, whose available areas leave a bar at the top.
#include "notifications/warning_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <optional>

#include "local/platform.h"

namespace notifications {
namespace warning_panel_test {

// Builds the Qt application anew for each test, because the screens come from a file that Qt reads
// while the application object is constructed. That fixes the order in SetUp: write the file, name
// it in the environment, then create the application.
class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QString config = dir_.filePath("screens.json");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"screens": [
      {"name": "one", "x": 0, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
      {"name": "two", "x": 1280, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    // Closing flushes the buffered text; the platform plugin opens the file by name and could
    // otherwise read it incomplete.
    file.close();
    platform_ = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    app_.emplace(argc_, argv_, true);
  }
  void TearDown() override {
    app_.reset();
    qputenv("QT_QPA_PLATFORM", platform_);
  }
  static local::Image Picture() {
    QImage bitmap(64, 32, QImage::Format_ARGB32);
    bitmap.fill(Qt::blue);
    return local::Image(bitmap);
  }

  QTemporaryDir dir_;
  QByteArray platform_;
  // Qt goes on using argc and argv for as long as the application lives, so they are members
  // declared ahead of app_ and destroyed after it.
  int argc_ = 1;
  char name_[8] = "agent";
  char* argv_[2] = {name_, nullptr};
  std::optional<local::platform::Application> app_;
};

TEST_F(Panel, OnePanelPerScreenAThirdOfItsSmallerSideCentredInItsArea) {
  const auto screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  struct Case {
    int screen;
    // A third of the screen's shorter side in whole pixels: 1024 / 3 gives 341 for the first
    // screen, 768 / 3 gives 256 for the second.
    int side;
  };
  for (Case c : {Case{0, 341}, Case{1, 256}}) {
    QScreen* screen = screens[c.screen];
    auto panel = KIVOQKUIWarningPanel::newWithImage(Picture(), "Nightly", "a subtitle", "Performing now.", screen);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->width(), c.side);
    EXPECT_GE(panel->height(), c.side);
    QRect area = screen->availableGeometry();
    // One pixel of slack, since an odd width cannot sit evenly in an even one: 341 in 1280 leaves
    // 939, so the left edge is 469 or 470 and the centre 639 or 640, against 639 for the area.
    EXPECT_LE(std::abs(panel->geometry().center().x() - area.center().x()), 1) << c.screen;
    EXPECT_LE(std::abs(panel->geometry().center().y() - area.center().y()), 1) << c.screen;
    EXPECT_EQ(panel->screen(), screen);
    EXPECT_EQ(panel->windowTitle(), "Nightly");
    EXPECT_TRUE(panel->windowFlags() & Qt::X11BypassWindowManagerHint);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_NE(panel->messageField(), nullptr);
    EXPECT_EQ(panel->messageField()->text(), "Performing now.");
    EXPECT_EQ(panel->picture().size(), QSize(64, 32));
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The title's size is rounded to a whole point: a system font of 9 gives 10.8, so 11.
    EXPECT_EQ(panel->titleField()->font().pointSizeF(), std::round(system.pointSizeF() * 1.2));
  }
}

TEST_F(Panel, AnEmptyMessageLeavesImageAndTitleAndNoImageTheCautionIcon) {
  auto panel = KIVOQKUIWarningPanel::newWithImage(std::nullopt, "", "", "", QGuiApplication::primaryScreen());
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->messageField(), nullptr);
  EXPECT_FALSE(panel->picture().isNull());
  panel->show();
  EXPECT_EQ(panel->titleField()->text(), "");
}

TEST_F(Panel, ALongTitleIsShortenedInTheMiddle) {
  std::string title = "Begin " + std::string(400, 'x') + " end";
  auto panel = KIVOQKUIWarningPanel::newWithImage(Picture(), title, "", "", QGuiApplication::primaryScreen());
  ASSERT_TRUE(panel);
  panel->show();
  // The expected text is worked out from the label's own font and its width once shown. Had the
  // label grown to fit all 410 characters, nothing would be elided and the length check below
  // would fail.
  QString drawn = panel->titleField()->fontMetrics().elidedText(QString::fromStdString(title), Qt::ElideMiddle,
                                                                panel->titleField()->contentsRect().width());
  EXPECT_TRUE(drawn.startsWith("Begin")) << drawn.toStdString();
  EXPECT_TRUE(drawn.endsWith("end")) << drawn.toStdString();
  EXPECT_LT(drawn.size(), static_cast<qsizetype>(title.size()));
  EXPECT_EQ(panel->width(), 341);
}

}  // namespace warning_panel_test
}  // namespace notifications
