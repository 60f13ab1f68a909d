// Where the windows open, as the X server shows them: the main window's and
// an editor's frames (the window manager's title bar and borders
// included) inside the screen's free area, on this test's screen
// (its CTest tests run it at 1280x800, 1024x768 and 3840x2160), without a
// window manager and, with QK_WINDOW_MANAGER naming one, under it (openbox,
// or the stand-in that says how large its frames are only late); and the
// main window where the user left it at the next start, a frame left
// partly off the screen brought back inside.
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "app/editor/editor_controller.h"
#include "app/main/local_controller.h"
#include "app/main/main_testing.h"
#include "base/exec/exec.h"

namespace app::main {
namespace local_frames_test {

using testing::RunUntil;

// The window's frame as the X server shows it, or its own rectangle
// (frame false); none while it is not viewable. The frame is the top
// window that holds it below the root (a window manager's, else its own).
std::optional<QRect> OnScreen(QWidget* window, bool frame = true) {
  if (!testing::Mapped(window)) return std::nullopt;
  uint32_t id = static_cast<uint32_t>(window->winId());
  for (int depth = 0; frame && depth < 8; ++depth) {
    std::optional<testing::XTreePlace> place = testing::XPlace(id);
    if (!place) return std::nullopt;
    if (place->parent == place->root) break;
    id = place->parent;
  }
  return testing::XRectangle(id);
}

std::string Text(const QRect& r) {
  std::ostringstream out;
  out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  return out.str();
}

class Frames : public testing::WithApplication {
 protected:
  void SetUp() override {
    WithApplication::SetUp();
    if (IsSkipped()) return;
    const char* manager = std::getenv("QK_WINDOW_MANAGER");
    if (manager == nullptr || *manager == '\0') return;
    wm_ = std::make_unique<base::exec::Cmd>(base::exec::Command(manager, {"--sm-disable"}));
    wm_->Stdout = base::exec::Redirect::kDiscard;
    wm_->Stderr = base::exec::Redirect::kDiscard;
    ASSERT_FALSE(wm_->Start());
    // Managing once it names itself on the root window.
    ASSERT_TRUE(RunUntil([] {
      std::optional<testing::XPropertyValue> check = testing::XProperty(XCB_NONE, "_NET_SUPPORTING_WM_CHECK");
      return check && check->type == XCB_ATOM_WINDOW && !check->values.empty();
    }, 10)) << "the window manager's check window";
  }
  void TearDown() override {
    WithApplication::TearDown();
    if (wm_) {
      (void)wm_->Signal(SIGTERM);
      (void)wm_->Wait();
    }
  }

  // Whether the window manager has said what frame it gives the window
  // (_NET_FRAME_EXTENTS on the window itself, set once it manages it).
  static bool FrameExtentsSet(QWidget* window) {
    std::optional<testing::XPropertyValue> extents =
        testing::XProperty(static_cast<uint32_t>(window->winId()), "_NET_FRAME_EXTENTS");
    return extents && !extents->values.empty();
  }

  // The window's frame once it holds still: under a window manager once it
  // has set the window's frame extents, then (with or without one) a frame
  // unchanged for a whole second. A window manager frames and places a
  // window after it is mapped, and the program may move it again once it
  // reads the frame; on a loaded machine each of those steps can come
  // hundreds of milliseconds after the last. Each wait fails naming what it
  // waited for.
  std::optional<QRect> Settled(QWidget* window, const std::string& what) {
    if (!RunUntil([&] { return testing::Mapped(window); }, 20)) {
      ADD_FAILURE() << what << ": gave up after 20 s waiting for the window to be mapped";
      return std::nullopt;
    }
    if (wm_ && !RunUntil([&] { return FrameExtentsSet(window); }, 20)) {
      ADD_FAILURE() << what << ": gave up after 20 s waiting for the window manager's frame extents";
      return std::nullopt;
    }
    std::optional<QRect> last;
    QElapsedTimer still;
    bool settled = RunUntil([&] {
      std::optional<QRect> now = OnScreen(window);
      if (now && wm_ && OnScreen(window, false) == now) now.reset();  // not framed yet
      if (!now || now != last) {
        last = now;
        still.start();
        return false;
      }
      return still.elapsed() >= 1000;
    }, 30);
    if (!settled) {
      ADD_FAILURE() << what << ": gave up after 30 s waiting for a frame unchanged for a second (last "
                    << (last ? Text(*last) : std::string("none")) << ")";
      return std::nullopt;
    }
    return last;
  }

  // Launched, signed in, its main window on the screen.
  bool Start() {
    Launch();
    return Established() && SignIn() && Settled(controller->window(), "the main window").has_value();
  }

  // The frame is inside the screen's free area; the figures go to the
  // test's output.
  void ExpectInside(QWidget* window, const std::string& what) {
    const QRect free = window->screen()->availableGeometry();
    std::optional<QRect> frame = Settled(window, what);
    ASSERT_TRUE(frame.has_value()) << what << ": a frame that holds still";
    std::printf("frame %s %dx%d %s: %s (free area %s)\n", what.c_str(), free.width(), free.height(),
                wm_ ? "window manager" : "no window manager", Text(*frame).c_str(), Text(free).c_str());
    EXPECT_TRUE(free.contains(*frame)) << what << ": frame " << Text(*frame) << ", free area " << Text(free);
  }

  // The daemon's main-window view holds the window's state as given
  // (what the frame store sent once the window held still a second).
  bool Stored(const QRect& client) {
    return RunUntil([&] {
      base::Error error;
      base::reflect::Any view =
          local::KIVOQKLEncoding::jsonFromSession(*controller->session(), "main-window", "frames", &error);
      const local::Dictionary* state = local::KIVOQKLEncoding::dictionaryFromDictionary(view, "state", nullptr);
      local::Rect r = local::KIVOQKLEncoding::rectFromDictionary(state, "window", {});
      return QRect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                   static_cast<int>(r.height)) == client;
    }, 15);
  }

  // A new editor (File > New Event) with its window on the screen.
  editor::KIVOQKAEditorController* NewEditor() {
    QAction* item = testing::MenuItem(controller->window(), "new editor");
    if (item == nullptr || !RunUntil([&] { return item->isEnabled(); })) return nullptr;
    item->trigger();
    if (!RunUntil([&] { return controller->editors().size() == 1 && testing::Mapped(controller->editors()[0]->window()); }, 60))
      return nullptr;
    return controller->editors()[0];
  }

  std::unique_ptr<base::exec::Cmd> wm_;
};

TEST_F(Frames, InsideTheFreeAreaAndWhereTheUserLeftThem) {
  ASSERT_TRUE(Start());
  ExpectInside(controller->window(), "main window");
  editor::KIVOQKAEditorController* editor = NewEditor();
  ASSERT_NE(editor, nullptr) << "a new editor's window";
  ExpectInside(editor->window(), "editor");
  testing::ScreenScreenshot(std::string("frames-") + (wm_ ? "wm" : "nowm"));
  ASSERT_TRUE(DiscardEditors());

  // Left at a place of the user's: there at the next start.
  const QRect free = controller->window()->screen()->availableGeometry();
  const QRect left(free.x() + free.width() / 6, free.y() + free.height() / 5, free.width() / 2, free.height() / 2);
  // The window holds it (the window manager applies it a moment later)
  // before the frame store's and the next start's are compared with it.
  const std::optional<QRect> held = testing::HoldsGeometry(controller->window(), left);
  ASSERT_TRUE(held.has_value());
  const QRect client = *held;
  ASSERT_TRUE(Stored(client)) << "the frame store of " << Text(client);
  delegate.reset();
  ASSERT_TRUE(Start());
  {
    std::vector<std::string> seen;
    QElapsedTimer since;
    since.start();
    bool there = RunUntil([&] {
      std::optional<QRect> now = OnScreen(controller->window(), false);
      std::string text = (now ? Text(*now) : std::string("none")) + " at " + std::to_string(since.elapsed()) + " ms";
      if (seen.empty() || seen.back().substr(0, seen.back().find(" at ")) != text.substr(0, text.find(" at ")))
        seen.push_back(text);
      return now == client;
    }, 10);
    std::printf("where left: %s\n", testing::Join(seen).c_str());
    EXPECT_TRUE(there) << "where the user left it, " << Text(client) << ": seen " << testing::Join(seen);
  }
  ExpectInside(controller->window(), "main window where left");

  // Left partly above and right of the screen: back inside it. A window
  // manager may keep it inside already: the frame store holds wherever the
  // window came to rest.
  controller->window()->setGeometry(QRect(free.right() - free.width() / 4, free.y() - 40, left.width(), left.height()));
  ASSERT_TRUE(Settled(controller->window(), "the main window moved off the screen").has_value());
  ASSERT_TRUE(Stored(controller->window()->geometry())) << "the frame store off the screen";
  delegate.reset();
  ASSERT_TRUE(Start());
  ExpectInside(controller->window(), "main window left off the screen");
}

// A dialog opens over its window wherever the window lies (the screen's
// top-left corner was taken for every dialog): the stop prompt of a main
// window placed in the lower right part of the screen, its frame centred
// across the window's and inside the screen.
TEST_F(Frames, ADialogOpensOverItsWindow) {
  ASSERT_EQ(testing::desktop->Qkctl({"scheduler.setenabled", "enabled:boolean=true"}).first, 0);
  ASSERT_TRUE(Start());
  QMainWindow* window = controller->window();
  const QRect free = window->screen()->availableGeometry();
  ASSERT_TRUE(testing::HoldsGeometry(window, QRect(free.x() + free.width() / 2, free.y() + free.height() / 2,
                                                   free.width() / 3, free.height() / 3))
                  .has_value());
  std::optional<QRect> parent = Settled(window, "the main window moved");
  ASSERT_TRUE(parent.has_value());
  QAction* toggle = testing::MenuItem(window, "toggle scheduler");
  ASSERT_TRUE(toggle != nullptr && RunUntil([&] { return toggle->isEnabled(); })) << "the toggle enabled";
  toggle->trigger();
  ASSERT_TRUE(RunUntil([&] { return controller->prompt() != nullptr && controller->prompt()->isVisible(); }))
      << "the stop prompt";
  QMessageBox* prompt = controller->prompt();
  std::optional<QRect> frame = Settled(prompt, "the stop prompt");
  ASSERT_TRUE(frame.has_value());
  std::printf("frame prompt %dx%d %s: %s over %s\n", free.width(), free.height(), wm_ ? "window manager" : "none",
              Text(*frame).c_str(), Text(*parent).c_str());
  testing::ScreenScreenshot(std::string("dialog-over-window-") + std::to_string(free.width()) + "x" +
                            std::to_string(free.height()) + (wm_ ? "-wm" : "-nowm"));
  // Centred as the toolkit centres it: without a window manager it guesses
  // the frame, a few pixels off.
  EXPECT_LE(std::abs(frame->center().x() - parent->center().x()), 16)
      << "prompt " << Text(*frame) << " over " << Text(*parent);
  EXPECT_TRUE(parent->contains(frame->center())) << "prompt " << Text(*frame) << " over " << Text(*parent);
  EXPECT_TRUE(free.contains(*frame)) << "prompt " << Text(*frame) << ", free area " << Text(free);
  // Cancelled, so that the daemon holds no prompt for a later start.
  ASSERT_NE(prompt->escapeButton(), nullptr);
  prompt->escapeButton()->click();
}

}  // namespace local_frames_test
}  // namespace app::main

namespace app::main {
namespace local_frames_test {

// Adjust… handed to the application as it launches (the status menu's
// entry with the main window closed): the sheet begins on the main window
// once the window stands where the user left it, centred across it and
// active (it was placed over the window's first, default frame, and stayed
// there when the window moved to its stored one). Apart from the frames
// tests' screens: the application's own test runs it once.
class LaunchSheets : public Frames {};

TEST_F(LaunchSheets, AdjustOfTheLaunchBeginsOnTheWindowWhereTheUserLeftIt) {
  ASSERT_TRUE(Start());
  const QRect free = controller->window()->screen()->availableGeometry();
  const QRect left(free.x() + free.width() / 12, free.y() + free.height() / 5, free.width() / 2, free.height() / 2);
  const std::optional<QRect> held = testing::HoldsGeometry(controller->window(), left);
  ASSERT_TRUE(held.has_value());
  const QRect stored = *held;
  ASSERT_TRUE(Stored(stored)) << "the frame store of " << Text(stored);
  delegate.reset();

  Launch();
  controller->sendOrEnqueueForm(app::window::KIVOQKAForm::withAction(nullptr, "/T1/adjust"));
  ASSERT_TRUE(RunUntil([&] {
    KIVOQKAAdjustTriggerSheet* sheet = controller->adjustTriggerSheet();
    return sheet != nullptr && testing::Mapped(sheet) && sheet->isActiveWindow();
  }, 30)) << "the adjust sheet on the screen, active";
  KIVOQKAAdjustTriggerSheet* sheet = controller->adjustTriggerSheet();
  std::optional<QRect> window = Settled(controller->window(), "the main window");
  std::optional<QRect> frame = Settled(sheet, "the adjust sheet");
  ASSERT_TRUE(window && frame);
  std::printf("adjust sheet %s over %s\n", Text(*frame).c_str(), Text(*window).c_str());
  testing::ScreenScreenshot("adjust-sheet-of-the-launch");
  EXPECT_EQ(Text(*OnScreen(controller->window(), false)), Text(stored)) << "the window where the user left it";
  EXPECT_LE(std::abs(frame->center().x() - window->center().x()), 16)
      << "sheet " << Text(*frame) << " over " << Text(*window);
  EXPECT_TRUE(window->contains(frame->topLeft()) && window->contains(frame->center()))
      << "sheet " << Text(*frame) << " over " << Text(*window);
  EXPECT_TRUE(sheet->isActiveWindow());
  controller->endSheet(sheet);
}

}  // namespace local_frames_test
}  // namespace app::main
