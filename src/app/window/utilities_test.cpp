/*
 * Tests the window helpers against real pipes, folders, image files and widgets, and the layout
 * metrics, window placement and scroll view as well. The line reader is fed through a pipe in
 * controlled chunks so that characters can be cut between reads. The tests that need an
 * application share a fixture that points the resources folder at a temporary one holding two
 * pictures.
 */
#include "app/window/utilities.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/window/layout.h"
#include "app/window/window_testing.h"
#include "local/local_testing.h"

namespace app::window {
namespace utilities_test {

// Feeds the chunks into a pipe, each once the previous was read (so each is
// one read), then ends the input; the lines the reader was called with.
std::vector<std::string> Lines(const std::vector<std::string>& chunks) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The reader's callback runs on its own thread, so the list is guarded while that thread lives.
  std::mutex mu;
  std::vector<std::string> lines;
  {
    KIVOQKAFileHandleLineReader reader(fds[0], [&](int fd, std::string line) {
      EXPECT_EQ(fd, fds[0]);
      std::lock_guard lock(mu);
      lines.push_back(std::move(line));
    });
    for (const std::string& chunk : chunks) {
      EXPECT_EQ(::write(fds[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      int queued = 1;
      // FIONREAD gives the bytes still unread in the pipe. Waiting for 0 keeps two chunks from
      // being joined in one read, which would hide the cut characters a case is about.
      while (::ioctl(fds[1], FIONREAD, &queued) == 0 && queued > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fds[1]);
  }  // the end of input was there before the stop: it is reported
  ::close(fds[0]);
  // No lock is needed here: the reader's destructor has joined its thread at the end of the block
  // above.
  return lines;
}

TEST(LineReader, SplitsLinesKeepingTheirBreaksAndEndsWithTheRest) {
  const std::string e = "\xC3\xA9";  // é, cut between two reads below
  struct Case {
    std::string name;
    std::vector<std::string> chunks, lines;
  };
  // In the third case the reads bring \"ab\", then \"c\" with the first byte of é, then its second
  // byte, a line feed and \"d\". No break is seen until the third read, so the line comes out
  // whole and \"d\" is the rest.
  const std::vector<Case> cases = {
      {"a line, then b and the end", {"a\nb"}, {"a\n", "b"}},
      {"a line, then the end", {"a\n"}, {"a\n", ""}},
      {"a line and a character cut over reads", {"ab", "c" + e.substr(0, 1), e.substr(1) + "\nd"}, {"abc" + e + "\n", "d"}},
      {"every break", {"a\rb\x0b" "c\x0c" "d\xC2\x85" "e\xE2\x80\xA8" "f"}, {"a\r", "b\x0b", "c\x0c", "d\xC2\x85", "e\xE2\x80\xA8", "f"}},
      {"no input", {}, {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.chunks), c.lines) << c.name;
}

TEST(LineReader, StoppedBeforeTheEndItJoinsWithoutCallingAgain) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<int> calls = 0;
  {
    // The write end stays open and nothing is written, so the thread can only be woken by the
    // destructor. A stop is not an end of input, so even the final call with the rest must not
    // come.
    KIVOQKAFileHandleLineReader reader(fds[0], [&](int, std::string) { ++calls; });
  }
  EXPECT_EQ(calls, 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Utilities, ExtensionsMatchWhateverTheirCase) {
  EXPECT_TRUE(hasFileExtension(QUrl::fromLocalFile("/tmp/X.QK-SCHEDULE"), "qk-schedule"));
  EXPECT_TRUE(hasFileExtension(QUrl::fromLocalFile("/tmp/x.qk-schedule"), "qk-schedule"));
  EXPECT_FALSE(hasFileExtension(QUrl::fromLocalFile("/tmp/x.plist"), "qk-schedule"));
  // The name equals the extension but has no dot, so it does not match.
  EXPECT_FALSE(hasFileExtension(QUrl::fromLocalFile("/tmp/qk-schedule"), "qk-schedule"));
  QMimeData data;
  // The second URL has the extension but is not a local file, and the third is local with another
  // extension; the first and last remain, in their order.
  data.setUrls({QUrl::fromLocalFile("/a/one.qk-schedule"), QUrl("https://tarnwick.example/two.qk-schedule"),
                QUrl::fromLocalFile("/a/three.txt"), QUrl::fromLocalFile("/a/Four.QK-Schedule")});
  EXPECT_EQ(fileURLsWithFileExtension(data, "qk-schedule"),
            (std::vector<QUrl>{QUrl::fromLocalFile("/a/one.qk-schedule"), QUrl::fromLocalFile("/a/Four.QK-Schedule")}));
}

TEST(Utilities, TemporaryFoldersAreFreshAndPrivate) {
  auto a = uniqueTemporaryDirectory();
  auto b = uniqueTemporaryDirectory();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  struct stat st{};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // The mask keeps the permission bits only, leaving out the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove(*a);
  std::filesystem::remove(*b);
}

class Pictures : public testing::WithApplication {
 protected:
  void SetUp() override {
    dir_ = *uniqueTemporaryDirectory();
    ResourcesFolder.Set(dir_);
    // The two pictures differ in size, 4 x 4 and 8 x 6, so a test can tell which one was loaded.
    QImage missing(4, 4, QImage::Format_ARGB32);
    missing.fill(Qt::red);
    missing.save(QString::fromStdString(dir_ + "/missing.png"));
    QImage add(8, 6, QImage::Format_ARGB32);
    add.fill(Qt::blue);
    add.save(QString::fromStdString(dir_ + "/add.png"));
  }
  void TearDown() override {
    // The setting is shared by the whole process, so it is put back before the folder it names is
    // removed.
    ResourcesFolder.Set("");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(Pictures, InAppURLsNameTheApplicationsPictures) {
  local::testing::LogLines log;
  // Only the last component names the picture: \"images\" is ignored and add.png is read from the
  // folder itself.
  auto add = bundleImage("in-app:///images/add");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->name(), "add");
  EXPECT_EQ(add->size(), (local::Size{8, 6}));
  auto nothing = bundleImage("in-app:///nothing");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->name(), "missing");
  // Texts with another scheme or none give no picture, not even \"missing\", and log nothing; the
  // single line expected below is the one for \"nothing\".
  EXPECT_FALSE(bundleImage("uii/builtin/sun"));
  EXPECT_FALSE(bundleImage("https://tarnwick.example/add"));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"missing bundle image: nothing"});
}

TEST_F(Pictures, IdentifiersAreObjectNames) {
  QWidget named;
  named.setObjectName("toolbar item");
  QWidget unnamed;
  EXPECT_EQ(userInterfaceItemIdentifier(&named), "toolbar item");
  EXPECT_EQ(userInterfaceItemIdentifier(&unnamed), std::nullopt);
  EXPECT_EQ(userInterfaceItemIdentifier(nullptr), std::nullopt);
}

// In twelfths of the screen above its bottom, and inside the screen's free
// area: a window too high for its place moves down until its top is in it.
TEST_F(Pictures, AWindowIsPlacedInTwelfthsOfTheScreenAboveItsBottomInsideIt) {
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  QRect free = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    double offset, effective;
    int height;
  };
  // The offsets 0 and 20 are held at 1 and 11.5. The last two cases use heights that follow the
  // screen's, so that clamping to the free area is tried with tall windows as well.
  const std::vector<Case> cases = {{0, 1, 100}, {1, 1, 100}, {8.5, 8.5, 100}, {11.5, 11.5, 100}, {20, 11.5, 100},
                                   {8.5, 8.5, screen.height() / 2 + 40}, {1, 1, screen.height() / 4}};
  for (const Case& c : cases) {
    QWidget window;
    window.resize(200, c.height);
    KIVOQKALayout::positionWindow(&window, c.offset);
    QRect frame = window.frameGeometry();
    EXPECT_NEAR(frame.x() + frame.width() / 2.0, screen.width() / 2.0, 1) << c.offset;
    // On a screen 1200 high, offset 8.5 and height 100 give 1200 - 850 - 50 = 300. Offset 1 with
    // height 300 gives 950, which the clamp brings to 900 when the whole screen is free.
    const double top = screen.height() - screen.height() / 12.0 * c.effective - c.height / 2.0;
    // QRect's bottom() is the last row inside it, so 1 is added to get the edge below. The
    // tolerance of 1 allows for rounding to whole pixels.
    EXPECT_NEAR(frame.y(), std::clamp(top, double(free.top()), double(free.bottom() + 1 - c.height)), 1)
        << c.offset << " " << c.height;
    EXPECT_TRUE(free.contains(frame)) << c.offset << " " << c.height;
  }
}

TEST_F(Pictures, MetricsFollowTheSystemFonts) {
  EXPECT_EQ(KIVOQKALayout::minimumIconDimension(), 29);
  EXPECT_GT(KIVOQKALayout::emWidth(), 0);
  EXPECT_EQ(KIVOQKALayout::readableWidth(), KIVOQKALayout::emWidth() * 50);
  EXPECT_GT(KIVOQKALayout::spacer(), KIVOQKALayout::padding());
}

TEST_F(Pictures, AScrollViewKeepsItsContentAsWideAsTheViewport) {
  QWidget window;
  window.resize(300, 200);
  KIVOQKAScrollView* scroll = KIVOQKAScrollView::scrollViewWithin(&window);
  auto* content = new QWidget();
  // Much higher than the window's 200, so the content has to scroll.
  content->setMinimumHeight(1000);
  KIVOQKAScrollView::embedWithinScrollView(content, scroll);
  window.show();
  // The widths are compared only after the pending layout and resize events have been handled.
  QCoreApplication::processEvents();
  EXPECT_EQ(content->width(), scroll->viewport()->width());
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  if (scroll->scrollerWidthConstant() != 0) {
    // The constant is negative here, minus the bar's width, so adding it takes the bar off the
    // scroll view's width.
    EXPECT_EQ(content->width(), scroll->width() + scroll->scrollerWidthConstant());
  }
}

}  // namespace utilities_test
}  // namespace app::window
