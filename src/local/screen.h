// Windows inside the screen. Every window of a program whose application
// has widgets (platform.h) lies inside the free area of its screen, its
// frame (a window manager's title bar and borders) included: when it is
// shown, and again once the window system has framed it. Programs call
// keepWithinScreen themselves where they place or size a window.
#pragma once

class QWidget;

namespace local::platform {

// The window moved, and where it must shrunk (as far as its least size
// allows), until its frame lies inside the free area of the screen under
// its centre, else the nearest screen's: shrunk only where it is larger
// than that area, or with keepPlace wherever it runs past the area's right
// or bottom edge, before it moves (a cascaded window keeps its place). A
// frame the window system has not given yet counts as large as another
// framed window's of the program (none without one).
void keepWithinScreen(QWidget* window, bool keepPlace = false);

// Makes every window of the application keep within its screen (called by
// the widget application's construction).
void keepWindowsWithinScreen();

}  // namespace local::platform
