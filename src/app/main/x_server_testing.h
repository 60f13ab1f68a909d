// What the desktop tests read of the X server's windows, asked on a
// connection of the test program's own to the display it runs on (not the
// toolkit's). Each answer means what the X tools print for it (xwininfo's
// geometry, map state and tree, xprop's properties, xdotool's focus) without
// a process per question: the tests poll them every few milliseconds, and a
// program forked from the test's, started, linked and connected for each
// poll cost the frames tests most of their processor time.
#pragma once

#include <xcb/xcb.h>

#include <QRect>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app::main::testing {

namespace detail {

template <class T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

// The connection, opened at the first question and again after it broke
// (as a tool run anew would connect anew); none without a display.
class XConnection {
 public:
  ~XConnection() { Close(); }
  xcb_connection_t* Get() {
    if (connection_ != nullptr && xcb_connection_has_error(connection_) != 0) Close();
    if (connection_ == nullptr) {
      int number = 0;
      connection_ = xcb_connect(nullptr, &number);
      if (xcb_connection_has_error(connection_) != 0) {
        Close();
        return nullptr;
      }
      xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection_));
      for (; screen.rem > 0 && number > 0; --number) xcb_screen_next(&screen);
      root_ = screen.rem > 0 ? screen.data->root : XCB_NONE;
    }
    return connection_;
  }
  // The default screen's root window (xprop -root's).
  xcb_window_t Root() { return Get() != nullptr ? root_ : XCB_NONE; }

 private:
  void Close() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = nullptr;
    root_ = XCB_NONE;
  }
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
};

inline XConnection& X() {
  static XConnection connection;
  return connection;
}

// The reply to a request made by ask on the connection, or none where the
// server answered with an error (no such window) or there is no display.
template <class T, class Ask, class Take>
XReply<T> XAsk(Ask ask, Take take) {
  xcb_connection_t* c = X().Get();
  if (c == nullptr) return {nullptr, &std::free};
  xcb_generic_error_t* error = nullptr;
  T* reply = take(c, ask(c), &error);
  std::free(error);
  return {reply, &std::free};
}

inline xcb_atom_t XAtom(const char* name) {
  auto reply = XAsk<xcb_intern_atom_reply_t>(
      [&](xcb_connection_t* c) { return xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name); },
      xcb_intern_atom_reply);
  return reply ? reply->atom : XCB_NONE;
}

}  // namespace detail

// The window's rectangle as xwininfo gives it: its absolute upper-left
// corner (the outer corner of its border, translated to the root: under a
// window manager that reparented it, where it shows on the screen) and its
// width and height inside the border; none when there is no such window.
inline std::optional<QRect> XRectangle(uint32_t window) {
  using namespace detail;
  auto geometry = XAsk<xcb_get_geometry_reply_t>([&](xcb_connection_t* c) { return xcb_get_geometry(c, window); },
                                                 xcb_get_geometry_reply);
  if (!geometry) return std::nullopt;
  const int16_t border = -static_cast<int16_t>(geometry->border_width);
  auto root = XAsk<xcb_translate_coordinates_reply_t>(
      [&](xcb_connection_t* c) { return xcb_translate_coordinates(c, window, geometry->root, border, border); },
      xcb_translate_coordinates_reply);
  if (!root) return std::nullopt;
  return QRect(root->dst_x, root->dst_y, geometry->width, geometry->height);
}

// Whether the window is mapped and viewable (xwininfo's "Map State:
// IsViewable": mapped, and every window holding it too).
inline bool XViewable(uint32_t window) {
  auto attributes = detail::XAsk<xcb_get_window_attributes_reply_t>(
      [&](xcb_connection_t* c) { return xcb_get_window_attributes(c, window); }, xcb_get_window_attributes_reply);
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The window's parent and root as xwininfo -tree names them; none when
// there is no such window.
struct XTreePlace {
  uint32_t parent, root;
};
inline std::optional<XTreePlace> XPlace(uint32_t window) {
  auto tree = detail::XAsk<xcb_query_tree_reply_t>([&](xcb_connection_t* c) { return xcb_query_tree(c, window); },
                                                   xcb_query_tree_reply);
  if (!tree) return std::nullopt;
  return XTreePlace{tree->parent, tree->root};
}

// A property of the window (the root window for XCB_NONE, as xprop -root)
// by its name: its type, its format and, in format 32, its values (the
// whole of it); none when the window has no such property (xprop's "not
// found") or there is no such window.
struct XPropertyValue {
  xcb_atom_t type;
  uint8_t format;
  std::vector<uint32_t> values;
};
inline std::optional<XPropertyValue> XProperty(uint32_t window, const char* name) {
  using namespace detail;
  if (window == XCB_NONE) window = X().Root();
  const xcb_atom_t atom = XAtom(name);
  if (window == XCB_NONE || atom == XCB_NONE) return std::nullopt;
  auto reply = XAsk<xcb_get_property_reply_t>(
      [&](xcb_connection_t* c) { return xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024); },
      xcb_get_property_reply);
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  XPropertyValue property{reply->type, reply->format, {}};
  if (reply->format == 32) {
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    property.values.assign(values, values + reply->value_len);
  }
  return property;
}

// The window that has the keyboard's focus as the X server holds it (not
// the client window above it: xdotool getwindowfocus -f); none when the
// server does not answer.
inline std::optional<uint32_t> XFocus() {
  auto focus = detail::XAsk<xcb_get_input_focus_reply_t>([](xcb_connection_t* c) { return xcb_get_input_focus(c); },
                                                         xcb_get_input_focus_reply);
  if (!focus) return std::nullopt;
  return focus->focus;
}

}  // namespace app::main::testing
