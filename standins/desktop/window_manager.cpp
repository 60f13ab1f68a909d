// A window manager stand-in for the desktop tests, one that decorates
// late: it frames every window mapped on the display (a parent window of
// its own, the client at its corner and the frame no larger than the
// client) and only after a while (--extents-after MS, 2000 by default)
// grows the frame by a title bar and borders and says so in the client's
// _NET_FRAME_EXTENTS. A real window manager does that at once or within
// moments; on a loaded machine the moments grow, and a program must place
// its windows again when the frame's size comes. Moves and sizes asked
// for are applied as asked, to the client (static gravity: the position
// asked for is the client's), the frame around it.
//
//   window-manager-standin [--extents-after MS]     (other arguments ignored)
//
// It announces itself as a window manager does (_NET_SUPPORTING_WM_CHECK
// on the root window) once it manages the display, and ends on SIGTERM.
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The frame once decorated: left, right, top, bottom (the property's order).
constexpr uint32_t kExtents[4] = {3, 3, 26, 3};

struct Client {
  xcb_window_t frame = XCB_NONE;
  int32_t x = 0, y = 0;
  uint32_t width = 1, height = 1;
  bool decorated = false;
  Clock::time_point decorateAt;
};

xcb_connection_t* connection = nullptr;
xcb_screen_t* screen = nullptr;
std::map<xcb_window_t, Client> clients;
volatile std::sig_atomic_t ending = 0;

xcb_atom_t Atom(const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

// The frame where the client's position puts it and the client inside it;
// then the client is told where it stands on the root window, as a window
// manager must after moving a frame (the client itself did not move).
void Place(xcb_window_t window, const Client& client) {
  const uint32_t l = client.decorated ? kExtents[0] : 0, r = client.decorated ? kExtents[1] : 0,
                 t = client.decorated ? kExtents[2] : 0, b = client.decorated ? kExtents[3] : 0;
  const uint32_t frame[] = {static_cast<uint32_t>(client.x - static_cast<int32_t>(l)),
                            static_cast<uint32_t>(client.y - static_cast<int32_t>(t)), client.width + l + r,
                            client.height + t + b};
  const uint16_t all = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
  xcb_configure_window(connection, client.frame, all, frame);
  const uint32_t inside[] = {l, t, client.width, client.height};
  xcb_configure_window(connection, window, all, inside);
  xcb_configure_notify_event_t notify{};
  notify.response_type = XCB_CONFIGURE_NOTIFY;
  notify.event = window;
  notify.window = window;
  notify.above_sibling = XCB_NONE;
  notify.x = static_cast<int16_t>(client.x);
  notify.y = static_cast<int16_t>(client.y);
  notify.width = static_cast<uint16_t>(client.width);
  notify.height = static_cast<uint16_t>(client.height);
  xcb_send_event(connection, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&notify));
}

void Manage(xcb_window_t window, int delayMs) {
  if (auto known = clients.find(window); known != clients.end()) {
    xcb_map_window(connection, window);
    xcb_map_window(connection, known->second.frame);
    return;
  }
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  if (geometry == nullptr) return;  // gone already
  Client client;
  client.x = geometry->x;
  client.y = geometry->y;
  client.width = geometry->width;
  client.height = geometry->height;
  std::free(geometry);
  client.decorateAt = Clock::now() + std::chrono::milliseconds(delayMs);
  client.frame = xcb_generate_id(connection);
  const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                                                      XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, client.frame, screen->root, static_cast<int16_t>(client.x),
                    static_cast<int16_t>(client.y), static_cast<uint16_t>(client.width),
                    static_cast<uint16_t>(client.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_save_set(connection, XCB_SET_MODE_INSERT, window);
  xcb_reparent_window(connection, window, client.frame, 0, 0);
  xcb_map_window(connection, window);
  xcb_map_window(connection, client.frame);
  clients[window] = client;
}

void Configure(const xcb_configure_request_event_t* request) {
  auto known = clients.find(request->window);
  if (known == clients.end()) {
    // Not framed (yet): as asked.
    uint32_t values[7];
    int n = 0;
    const uint16_t mask = request->value_mask;
    if (mask & XCB_CONFIG_WINDOW_X) values[n++] = static_cast<uint32_t>(request->x);
    if (mask & XCB_CONFIG_WINDOW_Y) values[n++] = static_cast<uint32_t>(request->y);
    if (mask & XCB_CONFIG_WINDOW_WIDTH) values[n++] = request->width;
    if (mask & XCB_CONFIG_WINDOW_HEIGHT) values[n++] = request->height;
    if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH) values[n++] = request->border_width;
    if (mask & XCB_CONFIG_WINDOW_SIBLING) values[n++] = request->sibling;
    if (mask & XCB_CONFIG_WINDOW_STACK_MODE) values[n++] = request->stack_mode;
    xcb_configure_window(connection, request->window, mask, values);
    return;
  }
  Client& client = known->second;
  if (request->value_mask & XCB_CONFIG_WINDOW_X) client.x = request->x;
  if (request->value_mask & XCB_CONFIG_WINDOW_Y) client.y = request->y;
  if (request->value_mask & XCB_CONFIG_WINDOW_WIDTH) client.width = request->width;
  if (request->value_mask & XCB_CONFIG_WINDOW_HEIGHT) client.height = request->height;
  Place(request->window, client);
}

// Decorates the clients whose time has come; the milliseconds until the
// next one's (-1: none waits).
int Decorate(xcb_atom_t extents) {
  const Clock::time_point now = Clock::now();
  int next = -1;
  for (auto& [window, client] : clients) {
    if (client.decorated) continue;
    if (client.decorateAt <= now) {
      client.decorated = true;
      Place(window, client);
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, extents, XCB_ATOM_CARDINAL, 32, 4, kExtents);
      continue;
    }
    const int wait = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(client.decorateAt - now).count()) + 1;
    if (next < 0 || wait < next) next = wait;
  }
  return next;
}

}  // namespace

int main(int argc, char** argv) {
  int delayMs = 2000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--extents-after") == 0) delayMs = std::atoi(argv[i + 1]);
  std::signal(SIGTERM, [](int) { ending = 1; });
  std::signal(SIGINT, [](int) { ending = 1; });
  connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "window-manager-standin: no display\n");
    return 1;
  }
  screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const uint32_t redirect[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  if (xcb_generic_error_t* taken = xcb_request_check(
          connection, xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, redirect))) {
    std::free(taken);
    std::fprintf(stderr, "window-manager-standin: another window manager runs\n");
    return 1;
  }
  const xcb_atom_t extents = Atom("_NET_FRAME_EXTENTS"), check = Atom("_NET_SUPPORTING_WM_CHECK"),
                   supported = Atom("_NET_SUPPORTED"), name = Atom("_NET_WM_NAME"), utf8 = Atom("UTF8_STRING");
  const xcb_window_t checkWindow = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, checkWindow, screen->root, -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
  const std::string title = "window-manager-standin";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, checkWindow, name, utf8, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, checkWindow, check, XCB_ATOM_WINDOW, 32, 1, &checkWindow);
  const xcb_atom_t offered[] = {extents, check, name};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, supported, XCB_ATOM_ATOM, 32, 3, offered);
  // Last: whoever waits for it finds the display managed.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, check, XCB_ATOM_WINDOW, 32, 1, &checkWindow);
  xcb_flush(connection);

  pollfd watched{xcb_get_file_descriptor(connection), POLLIN, 0};
  int timeout = -1;
  while (!ending) {
    if (::poll(&watched, 1, timeout) < 0 && !ending) continue;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      switch (event->response_type & 0x7f) {
        case XCB_MAP_REQUEST:
          Manage(reinterpret_cast<xcb_map_request_event_t*>(event)->window, delayMs);
          break;
        case XCB_CONFIGURE_REQUEST:
          Configure(reinterpret_cast<xcb_configure_request_event_t*>(event));
          break;
        case XCB_UNMAP_NOTIFY: {
          auto* unmap = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
          if (auto known = clients.find(unmap->window); known != clients.end() && unmap->event == known->second.frame)
            xcb_unmap_window(connection, known->second.frame);
          break;
        }
        case XCB_DESTROY_NOTIFY: {
          auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
          if (auto known = clients.find(destroyed->window); known != clients.end()) {
            xcb_destroy_window(connection, known->second.frame);
            clients.erase(known);
          }
          break;
        }
        default:
          break;
      }
      std::free(event);
    }
    if (xcb_connection_has_error(connection)) return 1;
    timeout = Decorate(extents);
    xcb_flush(connection);
  }
  xcb_disconnect(connection);
  return 0;
}
